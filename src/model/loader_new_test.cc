#include "model/loader.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/os_error/os_error.h"
#include "core/json/parse_error.h"
#include "core/utf8.h"
#include "testing/runtime/loop_check.h"

namespace tavik::model {
namespace {

namespace fs = std::filesystem;
namespace pino = internal::pino;
using core::json::Json;

// A home directory and a working directory under one fresh temporary directory.
class LoaderNewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "loader_new_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    cwd_ = root_ + "/work";
    fs::create_directories(home_);
    fs::create_directories(cwd_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes `bytes` as the catalogue file of `dir`, making its directories.
  static void put_catalogue(const std::string& dir, const std::string& bytes) {
    const fs::path file = Loader::catalogue_file(dir);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Loader::new_ run in a loop of its own; records logged meanwhile go to `records_`.
  Loader load() {
    std::optional<Loader> out;
    const pino::Logger logger = pino::logger(
        "server", pino::Transport::callback([r = records_](const Json& x) { r->push_back(x); }));
    tavik_testing::run_loop(
        [&]() -> async::Async<void> { out.emplace(co_await Loader::new_(home_, cwd_, logger)); });
    return *std::move(out);
  }

  static std::string entry(const std::string& name) {
    return R"({"name": ")" + name + R"(", "model_name": "g", "model_type": "saas/openai"})";
  }

  std::string root_, home_, cwd_;
  std::shared_ptr<std::vector<Json>> records_ = std::make_shared<std::vector<Json>>();
};

std::vector<std::string> names(const Loader& loader) {
  std::vector<std::string> out;
  for (const Model& m : loader.models()) {
    out.push_back(m.name + (m.origin == Origin::Project ? "/project" : "/home"));
  }
  return out;
}

TEST_F(LoaderNewTest, NoFileInEitherPlace) {
  const Loader loader = load();
  EXPECT_EQ(loader.home(), home_);
  EXPECT_EQ(loader.cwd(), cwd_);
  EXPECT_TRUE(loader.models().empty());
  EXPECT_TRUE(records_->empty());
}

TEST_F(LoaderNewTest, ProjectModelsThenHomeModels) {
  put_catalogue(cwd_, "[" + entry("first") + "," + entry("second") + "]");
  put_catalogue(home_, "[" + entry("second") + "," + entry("third") + "]");
  const Loader loader = load();
  EXPECT_EQ(names(loader), (std::vector<std::string>{"first/project", "second/project",
                                                     "second/home", "third/home"}));
  EXPECT_TRUE(records_->empty());
}

TEST_F(LoaderNewTest, EitherFileAlone) {
  put_catalogue(home_, "[" + entry("h") + "]");
  EXPECT_EQ(names(load()), (std::vector<std::string>{"h/home"}));
  fs::remove(Loader::catalogue_file(home_));
  put_catalogue(cwd_, "[" + entry("p") + "]");
  EXPECT_EQ(names(load()), (std::vector<std::string>{"p/project"}));
}

TEST_F(LoaderNewTest, SameDirectoryIsReadTwice) {
  home_ = cwd_;
  put_catalogue(cwd_, "[" + entry("only") + "]");
  EXPECT_EQ(names(load()), (std::vector<std::string>{"only/project", "only/home"}));
}

TEST_F(LoaderNewTest, ProjectFailureComesBeforeTheHomeFileIsLookedAt) {
  put_catalogue(cwd_, "not json");
  // A home "directory" that is a file: looking for its catalogue would fail with ENOTDIR.
  fs::remove_all(home_);
  std::ofstream(home_) << "x";
  EXPECT_THROW(load(), core::json::ParseError);
}

TEST_F(LoaderNewTest, FileErrorsPassUnchanged) {
  // The home file fails when the project's is fine.
  put_catalogue(cwd_, "[" + entry("p") + "]");
  put_catalogue(home_, "[\xff]");
  EXPECT_THROW(load(), core::utf8::Malformed);

  // A catalogue path that is a directory exists but cannot be read.
  fs::remove(Loader::catalogue_file(home_));
  fs::create_directories(Loader::catalogue_file(home_));
  try {
    load();
    ADD_FAILURE() << "no error";
  } catch (const async::OSError& e) {
    EXPECT_EQ(e.errnum(), EISDIR);
  }

  // A working directory that is a file: the existence test itself fails.
  fs::remove_all(cwd_);
  std::ofstream(cwd_) << "x";
  try {
    load();
    ADD_FAILURE() << "no error";
  } catch (const async::OSError& e) {
    EXPECT_EQ(e.errnum(), ENOTDIR);
    EXPECT_EQ(e.context().rfind("@fs.exists()", 0), 0u) << e.context();
  }
  EXPECT_TRUE(records_->empty());
}

}  // namespace
}  // namespace tavik::model
