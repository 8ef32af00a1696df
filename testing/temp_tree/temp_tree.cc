/*
 * Backs a test's directory tree with real files. The constructor makes a uniquely named root, the
 * helpers resolve their relative paths against it, and the destructor deletes it all. System calls
 * and streams that fail end in one function that prints errno's text and aborts.
 */
#include "testing/temp_tree/temp_tree.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavik_testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::abort();
}

}  // namespace

TempTree::TempTree(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + ".XXXXXX";
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string and
  // afterwards holds the directory's name.
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  root_ = fs::canonical(pattern).string();
}

TempTree::~TempTree() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TempTree::path(const std::string& relative) const {
  return root_ + "/" + relative;
}

std::string TempTree::write(const std::string& relative, const std::string& bytes) const {
  const std::string file = path(relative);
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) die("write " + file);
  return file;
}

std::string TempTree::read(const std::string& relative) const {
  std::ifstream in(path(relative), std::ios::binary);
  if (!in) die("read " + path(relative));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TempTree::mkdir(const std::string& relative) const {
  const std::string dir = path(relative);
  fs::create_directories(dir);
  return dir;
}

std::string TempTree::symlink(const std::string& target, const std::string& relative) const {
  const std::string link = path(relative);
  fs::create_directories(fs::path(link).parent_path());
  if (::symlink(target.c_str(), link.c_str()) != 0) die("symlink " + link);
  return link;
}

int TempTree::mode(const std::string& relative) const {
  struct ::stat st {};
  if (::lstat(path(relative).c_str(), &st) != 0) die("lstat " + path(relative));
  // Drops the file type bits: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

}  // namespace tavik_testing
