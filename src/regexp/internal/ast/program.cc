/*
 * Prepares the ASCII bitmap of a program's character sets and turns a program into readable text.
 * The CharSet constructor fills the two bitmap words once from the ranges, so that `contains` only
 * reads one bit below 128. `dump` then walks the instructions in order and prints just the
 * operands that each opcode uses.
 */
#include "regexp/internal/ast/program.h"

#include <cstdio>

namespace regexp::internal::ast {

std::string_view op_name(Op op) {
  switch (op) {
    case Op::Accept:
      return "Accept";
    case Op::Save:
      return "Save";
    case Op::Chars:
      return "Chars";
    case Op::Jump:
      return "Jump";
    case Op::Split:
      return "Split";
    case Op::Assert:
      return "Assert";
    case Op::BackRef:
      return "BackRef";
  }
  return "?";
}

CharSet::CharSet(unicode::Ranges normalised) : ranges(std::move(normalised)) {
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
    // The bound of 128 matches the two 64-bit words and keeps a range up to 10FFFF cheap; "A" (65)
    // sets bit 1 of word 1.
    for (int32_t c = ranges[i]; c <= ranges[i + 1] && c < 128; ++c) {
      ascii[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
}

std::string Program::dump() const {
  std::string out;
  char buf[64];
  for (std::size_t pc = 0; pc < instrs.size(); ++pc) {
    const Instr& in = instrs[pc];
    out += std::to_string(pc) + " " + std::string(op_name(in.op));
    switch (in.op) {
      case Op::Accept:
        break;
      case Op::Save:
      case Op::Jump:
      case Op::BackRef:
        out += " " + std::to_string(in.x);
        break;
      case Op::Split:
        out += " " + std::to_string(in.x) + " " + std::to_string(in.y);
        break;
      case Op::Assert:
        out += " ";
        out += assertion_name(in.assertion);
        break;
      case Op::Chars: {
        const unicode::Ranges& r = sets[in.x].ranges;
        for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
          std::snprintf(buf, sizeof buf, " %X-%X", r[i], r[i + 1]);
          out += buf;
        }
        break;
      }
    }
    out += "\n";
  }
  return out;
}

}  // namespace regexp::internal::ast
