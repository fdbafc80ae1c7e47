/*
 * Checks path_operation, which answers a page's path commands with JSON or an error. One group
 * works on the path's text alone and needs none of the named files to exist. The other finds base
 * folders from environment variables, the user-dirs.dirs file and the app's own folders. The
 * environment is shared by the whole process, so EnvVar objects set it for one test and put it
 * back afterwards.
 */
#include "shell/path_ops.h"

#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_files.h"

namespace kiru::shell {
namespace {

using testing::TempDir;
using testing::write_text;

// Sets (or, with none, removes) an environment variable for one test.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change below, because setenv may invalidate the pointer
    // getenv gave.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  // Objects for the same name must end in reverse order of creation, as locals and members do. One
  // made inside a test then restores the fixture's value, and the fixture's object the value from
  // before.
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

Result<Json> call(std::string_view op, Json args, const AppFolders& app = {}) {
  auto answer = path_operation(fmt::format("plugin:path|{}", op), op, args, app);
  // An empty answer means the operation does not exist, which is not the same as an operation that
  // failed. Both become an error here.
  if (!answer) return error("no such operation");
  return std::move(*answer);
}

// Puts "error: " before a failure, so one expected string in a table can stand for either outcome.
std::string text_of(const Result<Json>& r) { return r ? r->get<std::string>() : "error: " + r.error(); }

TEST(PathText, NormaliseJoinAndResolveWorkOnTheTextAlone) {
  struct Case {
    std::string op;
    Json args;
    std::string expected;
  };
  // normalize keeps a trailing slash and a leading .. that has nothing to cancel, but drops ..
  // above the root. join treats /x as one more part, giving /srv/x, while resolve starts again at
  // each absolute part, so /srv, /etc, x gives /etc/x. A leading dot starts a name and not an
  // extension, which is why .bashrc has none and .conf is not stripped to nothing.
  const Case cases[] = {
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "/a//b/./c/../d"}}, "/a/b/d"},
      {"normalize", {{"path", "a/../../b"}}, "../b"},
      {"normalize", {{"path", "/../../etc"}}, "/etc"},
      {"normalize", {{"path", "a/b/"}}, "a/b/"},
      {"normalize", {{"path", "./"}}, "./"},
      {"normalize", {{"path", "/"}}, "/"},
      {"join", {{"paths", {"a", "", "b/", "../c"}}}, "a/c"},
      {"join", {{"paths", {"/srv", "/x"}}}, "/srv/x"},
      {"join", {{"paths", Json::array()}}, "."},
      {"resolve", {{"paths", {"/srv", "a", "../b/"}}}, "/srv/b"},
      {"resolve", {{"paths", {"/srv", "/etc", "x"}}}, "/etc/x"},
      {"resolve", {{"paths", {"x/y", ".."}}}, "/work/x"},
      {"resolve", {{"paths", Json::array()}}, "/work"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "a"}}, "."},
      {"dirname", {{"path", "a//b"}}, "a"},
      {"dirname", {{"path", "/"}}, "error: the path has no parent folder"},
      {"dirname", {{"path", ""}}, "error: the path has no parent folder"},
      {"extname", {{"path", "/x/a.tar.gz"}}, "gz"},
      {"extname", {{"path", "notes.md/"}}, "md"},
      {"extname", {{"path", "file."}}, ""},
      {"extname", {{"path", "/home/.bashrc"}}, "error: the path has no extension"},
      {"extname", {{"path", "/a.d/file"}}, "error: the path has no extension"},
      {"basename", {{"path", "/x/app.conf"}}, "app.conf"},
      {"basename", {{"path", "/x/app.conf"}, {"ext", ".conf"}}, "app"},
      {"basename", {{"path", "/x/.conf"}, {"ext", ".conf"}}, ".conf"},
      {"basename", {{"path", "dir//"}}, "dir"},
      {"basename", {{"path", "/"}}, "error: the path has no final name"},
      {"basename", {{"path", "a/.."}}, "error: the path has no final name"},
  };
  AppFolders app;
  // resolve puts this in front of a relative result: x/y and .. give /work/x, and no parts at all
  // give /work.
  app.working = "/work";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.args.dump());
    EXPECT_EQ(text_of(call(c.op, c.args, app)), c.expected);
  }
  EXPECT_EQ(call("is_absolute", {{"path", "/a"}}).value(), true);
  EXPECT_EQ(call("is_absolute", {{"path", "a/b"}}).value(), false);
  EXPECT_EQ(call("is_absolute", {{"path", ""}}).value(), false);
}

TEST(PathText, BadArgumentsAreRefusedWithTheReason) {
  struct Case {
    std::string op;
    Json args;
    std::string error;
  };
  // The strings holding a NUL are built with their length, since a plain literal would end at it.
  const Case cases[] = {
      {"normalize", Json::object(), "missing required key path"},
      {"join", {{"paths", "a/b"}}, "expected a sequence"},
      {"basename", {{"path", 5}}, "expected a string"},
      {"normalize", {{"path", std::string("a\0b", 3)}}, "a path cannot hold a NUL character"},
      {"join", {{"paths", {"a", std::string("\0", 1)}}}, "a path cannot hold a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.args.dump());
    auto r = call(c.op, c.args);
    ASSERT_FALSE(r);
    // Only part of the message is compared, so it may say more than the reason.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  EXPECT_FALSE(path_operation("plugin:path|delete", "delete", Json::object(), {}));
}

class PathFolders : public ::testing::Test {
 protected:
  // Must stay the first member: the variables below are built from its path, and they are restored
  // before it is destroyed.
  TempDir home;
  EnvVar home_var{"HOME", home.path().string()};
  EnvVar config_var{"XDG_CONFIG_HOME", std::nullopt};
  EnvVar data_var{"XDG_DATA_HOME", (home / "data").string()};
  EnvVar cache_var{"XDG_CACHE_HOME", "relative/is/ignored"};
  EnvVar bin_var{"XDG_BIN_HOME", std::nullopt};
  EnvVar runtime_var{"XDG_RUNTIME_DIR", std::nullopt};
  AppFolders app{"com.kiru.app", "/data/com.kiru.app", "/state/com.kiru.app/logs", std::filesystem::path("/opt/kiru/resources"),
                 "/work"};

  std::string folder(BaseDirectory which, std::optional<std::string> sub = std::nullopt) {
    // The folder travels as its number. The path key is left out altogether when no sub path is
    // given, which is a different case from an empty one.
    Json args{{"directory", static_cast<std::uint32_t>(which)}};
    if (sub) args["path"] = *sub;
    return text_of(call("resolve_directory", args, app));
  }
};

// XDG_DATA_HOME is set and moves Data, LocalData and Font; XDG_CONFIG_HOME is not, so Config falls
// back to .config in the home. AppConfig and AppCache add the app's identifier to those folders,
// while AppData, AppLog and Resource come straight from AppFolders.
TEST_F(PathFolders, BaseFoldersFollowTheXdgVariablesAndTheAppsOwn) {
  const std::string h = home.path().string();
  using B = BaseDirectory;
  EXPECT_EQ(folder(B::Home), h);
  EXPECT_EQ(folder(B::Config), h + "/.config");
  EXPECT_EQ(folder(B::AppConfig), h + "/.config/com.kiru.app");
  EXPECT_EQ(folder(B::Data), h + "/data");
  EXPECT_EQ(folder(B::LocalData), h + "/data");
  EXPECT_EQ(folder(B::Font), h + "/data/fonts");
  EXPECT_EQ(folder(B::Cache), h + "/.cache") << "a relative XDG value is ignored";
  EXPECT_EQ(folder(B::AppCache), h + "/.cache/com.kiru.app");
  EXPECT_EQ(folder(B::Executable), h + "/.local/bin");
  EXPECT_EQ(folder(B::AppData), "/data/com.kiru.app");
  EXPECT_EQ(folder(B::AppLocalData), "/data/com.kiru.app");
  EXPECT_EQ(folder(B::AppLog), "/state/com.kiru.app/logs");
  EXPECT_EQ(folder(B::Resource), "/opt/kiru/resources");
  EXPECT_EQ(folder(B::Runtime), "error: the Runtime folder is not known on this system");
  // Set after the fixture was built and still seen, so the variable is read at the time of the
  // call.
  EnvVar runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(folder(B::Runtime), "/run/user/1000");
}

TEST_F(PathFolders, UserFoldersComeFromUserDirsAndOnlyTheDesktopHasADefault) {
  const std::string h = home.path().string();
  using B = BaseDirectory;
  EXPECT_EQ(folder(B::Desktop), h + "/Desktop");
  EXPECT_EQ(folder(B::Audio), "error: the Audio folder is not known on this system");

  // XDG_CONFIG_HOME is unset here, so the file is looked for in .config in the home.
  std::filesystem::create_directories(home / ".config");
  // Escaped quotes are undone and a trailing slash is dropped. A relative value, a $HOME not
  // followed by a slash and a missing closing quote each make their line count for nothing, so
  // those folders stay unknown.
  write_text(home / ".config/user-dirs.dirs",
             "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
             "XDG_MUSIC_DIR=\"$HOME/Mes \\\"sons\\\"/\"\n"
             "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n"
             "XDG_VIDEOS_DIR=\"relative/videos\"\n"
             "XDG_PICTURES_DIR=\"$HOMEpictures\"\n"
             "  XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
             "XDG_TEMPLATES_DIR=\"$HOME/unterminated\n");
  EXPECT_EQ(folder(B::Desktop), h + "/Bureau");
  EXPECT_EQ(folder(B::Audio), h + "/Mes \"sons\"");
  EXPECT_EQ(folder(B::Download), "/srv/downloads");
  EXPECT_EQ(folder(B::Document), h + "/Documents") << "the last line of a name holds";
  EXPECT_EQ(folder(B::Video), "error: the Video folder is not known on this system");
  EXPECT_EQ(folder(B::Picture), "error: the Picture folder is not known on this system");
  EXPECT_EQ(folder(B::Template), "error: the Template folder is not known on this system");
  EXPECT_EQ(folder(B::Public), "error: the Public folder is not known on this system");
}

TEST_F(PathFolders, ASubPathStaysInsideItsFolder) {
  using B = BaseDirectory;
  // The . part is removed, and an empty sub path or ./ gives the folder itself without a trailing
  // slash.
  EXPECT_EQ(folder(B::AppData, "notes/./a.json"), "/data/com.kiru.app/notes/a.json");
  EXPECT_EQ(folder(B::AppData, ""), "/data/com.kiru.app");
  EXPECT_EQ(folder(B::AppData, "./"), "/data/com.kiru.app");
  // Only a part that is exactly two dots climbs; a name that merely begins with dots is kept.
  EXPECT_EQ(folder(B::AppData, "...hidden"), "/data/com.kiru.app/...hidden");
  // Any .. part is refused, even in a/.. and a/b/.., which would not leave the folder.
  for (std::string climbs : {"..", "../x", "a/../../x", "a/..", "a/b/.."})
    EXPECT_EQ(folder(B::AppData, climbs), "error: the path must stay inside its folder: no `..`") << climbs;
  EXPECT_EQ(folder(B::AppData, "/etc/passwd"), "error: the path must be relative to its folder");
  // The length 8 covers the text on both sides of the NUL; the NUL is reported although the path
  // also holds .. parts.
  EXPECT_EQ(folder(B::AppData, std::string("a\0/../..", 8)), "error: a path cannot hold a NUL character");
}

TEST_F(PathFolders, UnknownFolderNumbersAreRefused) {
  for (Json number : {Json(0), Json(24), Json(-1), Json(3.5), Json("AppData")}) {
    SCOPED_TRACE(number.dump());
    auto r = call("resolve_directory", {{"directory", number}}, app);
    ASSERT_FALSE(r);
  }
  // 24 has the right type, so it gets as far as the lookup and the message can name it.
  EXPECT_EQ(call("resolve_directory", {{"directory", 24}}, app).error(), "unknown base directory 24");
}

TEST_F(PathFolders, WithoutAHomeTheHomeBasedFoldersAreRefused) {
  // Hides the fixture's HOME for this test only. Config needs it for its default, while Data has
  // an absolute value of its own.
  EnvVar no_home("HOME", std::nullopt);
  EXPECT_EQ(folder(BaseDirectory::Config), "error: No home directory was found (HOME is not set)");
  EXPECT_EQ(folder(BaseDirectory::Data), home.path().string() + "/data") << "an absolute XDG value needs no home";
}

}  // namespace
}  // namespace kiru::shell
