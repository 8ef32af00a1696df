#include "internal/pino/transport.h"

#include <cstdio>

#include "internal/pino/record.h"

namespace tavik::internal::pino {

namespace {

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::shared_ptr<Transport> Transport::console() {
  return std::make_shared<Transport>(Console{});
}

std::shared_ptr<Transport> Transport::callback(
    std::function<void(const nlohmann::ordered_json& record)> function) {
  return std::make_shared<Transport>(Callback{std::move(function)});
}

void Transport::write(const nlohmann::ordered_json& record) {
  std::visit(Overloaded{
                 [&](const Console&) {
                   std::string line = record_text(record);
                   line += '\n';
                   // One write per line, flushed, so lines of concurrent writers never mix.
                   std::fwrite(line.data(), 1, line.size(), stdout);
                   std::fflush(stdout);
                 },
                 [](const Discard&) {},
                 [&](const Callback& callback) { callback.function(record); },
             },
             variant_);
}

}  // namespace tavik::internal::pino
