// A directory tree for one test: a fresh directory under /tmp that is removed with everything
// in it when the object goes, and small helpers that write, read and link files in it by
// relative path (parents made as needed). Failures abort the test program.
#pragma once

#include <string>

namespace tavik_testing {

class TempTree {
 public:
  explicit TempTree(const std::string& prefix = "temp-tree");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The root, absolute and free of links (so it compares equal to a resolved path).
  const std::string& path() const { return root_; }
  // The root joined with `relative`.
  std::string path(const std::string& relative) const;

  // Writes the bytes at `relative`, making its directories; returns the absolute path.
  std::string write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  std::string mkdir(const std::string& relative) const;
  // A symbolic link at `relative` pointing at `target` (taken as it is).
  std::string symlink(const std::string& target, const std::string& relative) const;
  // The permission bits of the entry itself.
  int mode(const std::string& relative) const;

 private:
  std::string root_;
};

}  // namespace tavik_testing
