#include "qr_selfextractable/utility/pager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "temp_dir.h"
#include "util/file_io.h"

namespace
{

// PATH holds only a folder with a recording "less" (it copies its input to
// less.in) and the system's "echo", for as long as the object lives.
class FakePager
{
  public:
    FakePager()
    {
        folder_.write("less", "#!/bin/sh\nexec /bin/cat > '" + folder_.file("less.in") + "'\n");
        ::chmod(folder_.file("less").c_str(), 0755);
        const char* echo = ::access("/usr/bin/echo", X_OK) == 0 ? "/usr/bin/echo" : "/bin/echo";
        if (::symlink(echo, folder_.file("echo").c_str()) != 0)
            ADD_FAILURE() << "cannot link echo";
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        ::setenv("PATH", folder_.path().c_str(), 1);
    }
    ~FakePager() { ::setenv("PATH", saved_path_.c_str(), 1); }
    FakePager(const FakePager&) = delete;
    FakePager& operator=(const FakePager&) = delete;

    void remove_less() { ::unlink(folder_.file("less").c_str()); }
    // What less was given; nullopt when it never ran.
    std::optional<std::string> paged() const { return util::read_file(folder_.file("less.in")); }

  private:
    testsupport::TempDir folder_;
    std::string saved_path_;
};

// Whether got is want; a long text is not printed when it is not.
testing::AssertionResult same_text(const std::string& got, const std::string& want)
{
    if (got == want)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << got.size() << " bytes instead of " << want.size() << ", starting ["
                                       << got.substr(0, 40) << "]";
}

// The whole text reaches the user, inert, with the line feed "echo" used to
// add: through less, or printed where there is no less.
TEST(Pager, ShowsTheWholeTextInert)
{
    struct Case {
        const char* name;
        std::string text, shown;
    } cases[] = {
        {"NUL byte", std::string("before\0after", 12), "before\\x00after"},
        {"longer than an argument may be", std::string(132 * 1024, 'x'), std::string(132 * 1024, 'x')},
        {"escape sequences", "\x1b[2J\x1b]0;title\x07notes\r\n\tend", "\\x1B[2J\\x1B]0;title\\x07notes\r\n\tend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            FakePager pager;
            testing::internal::CaptureStdout();
            show_in_pager(c.text);
            EXPECT_TRUE(same_text(testing::internal::GetCapturedStdout(), ""));
            EXPECT_TRUE(same_text(pager.paged().value_or("(less did not run)"), c.shown + "\n"));
        }
        {
            FakePager pager;
            pager.remove_less();
            testing::internal::CaptureStdout();
            show_in_pager(c.text);
            EXPECT_TRUE(same_text(testing::internal::GetCapturedStdout(), c.shown + "\n"));
        }
    }
}

} // namespace
