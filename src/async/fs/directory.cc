#include "async/fs/directory.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "async/internal/coroutine/coroutine.h"
#include "async/os_error/os_error.h"
#include "core/utf16.h"
#include "core/utf8.h"

namespace async::fs {

namespace ev = internal::event_loop;

Async<std::optional<std::string>> Directory::read_next() {
  if (!stream_.get()) internal::coroutine::fatal();
  std::optional<ev::DirEntry> entry = co_await ev::readdir(stream_.get(), "@fs.readdir()");
  if (!entry) co_return std::nullopt;
  co_return core::utf8::decode_strict(entry->name);
}

Async<std::vector<std::string>> Directory::read_all(bool include_hidden, bool include_special) {
  std::vector<std::string> names;
  while (std::optional<std::string> name = co_await read_next()) {
    if (!include_special && (*name == "." || *name == "..")) continue;
    if (!include_hidden && name->starts_with(".")) continue;
    names.push_back(std::move(*name));
  }
  co_return names;
}

void Directory::close() {
  DIR* dir = stream_.release();
  if (!dir || ::closedir(dir) != 0) internal::coroutine::fatal();
}

Async<Directory> opendir(std::string path) {
  co_return Directory(co_await ev::opendir(std::move(path), "@fs.opendir()"));
}

Async<std::vector<std::string>> readdir(std::string path, bool include_hidden, bool include_special,
                                        bool sort) {
  Directory dir(co_await ev::opendir(std::move(path), "@fs.readdir()"));
  std::vector<std::string> names = co_await dir.read_all(include_hidden, include_special);
  if (sort) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      std::size_t la = core::utf16::length(a), lb = core::utf16::length(b);
      return la != lb ? la < lb : core::utf16::compare(a, b) < 0;
    });
  }
  dir.close();
  co_return names;
}

Async<void> rmdir(std::string path, bool recursive) {
  if (recursive) {
    std::vector<std::string> names = co_await readdir(path, true, false);
    for (const std::string& name : names) {
      std::string child = path + "/" + name;
      ev::Stat st = co_await ev::stat(child, false, "@fs.rmdir()");
      if (st.kind() == FileKind::Directory) {
        co_await rmdir(child, true);
      } else {
        co_await ev::remove(child, "@fs.rmdir()");
      }
    }
  }
  co_await ev::rmdir(std::move(path), "@fs.rmdir()");
}

Async<bool> exists(std::string path) {
  bool missing = false;
  try {
    co_await ev::access(std::move(path), F_OK, "@fs.exists()");
  } catch (const os_error::OSError& e) {
    if (!e.is_ENOENT()) throw;
    missing = true;
  }
  co_return !missing;
}

Async<FileKind> kind(std::string path, bool follow_symlink) {
  ev::Stat st = co_await ev::stat(std::move(path), follow_symlink, "@fs.kind()");
  co_return st.kind();
}

Async<void> mkdir(std::string path, int permission) {
  co_await ev::mkdir(std::move(path), static_cast<mode_t>(permission), "@fs.mkdir()");
}

Async<std::string> realpath(std::string path) {
  std::string bytes = co_await ev::realpath(std::move(path), "@fs.realpath()");
  co_return core::utf8::decode_strict(bytes);
}

}  // namespace async::fs
