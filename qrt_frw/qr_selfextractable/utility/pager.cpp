#include "pager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "util/unique_fd.h"

extern char** environ;

namespace
{

// The pager's short, long and "=" prompts.
constexpr const char* kLessPrompts =
    R"LESS(-PPage notes with 'less', press 'q' to continue KIT exec; .?ltlines %lt-%lb?L/%L. ?e\(END\) :?pB%pB\%..%t$-PwCtrl-c to interrupt$-P=Release Notes; .?ltlines %lt-%lb?L/%L. ?e\(END\) :?pB%pB\%..%t)LESS";

pid_t spawn(const char* program, std::vector<char*> argv, int in_fd, int out_fd, char** envp)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program, &actions, nullptr, argv.data(), envp) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

void show_in_pager(const std::string& text)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    util::UniqueFd read_end(fds[0]), write_end(fds[1]);
    std::string echo_name = "echo", text_arg = text;
    pid_t echo_pid = spawn("echo", {echo_name.data(), text_arg.data()}, -1, write_end.get(), environ);
    write_end.reset();

    ::setenv("LESSSECURE", "1", 1);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 5) != "LESS=")
            env_store.emplace_back(*e);
    env_store.push_back(std::string("LESS=") + kLessPrompts);
    std::vector<char*> envp;
    for (auto& e : env_store)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string less_name = "less";
    pid_t less_pid = spawn("less", {less_name.data()}, read_end.get(), -1, envp.data());
    read_end.reset();

    int st = 0;
    if (less_pid > 0)
        ::waitpid(less_pid, &st, 0);
    if (echo_pid > 0)
        ::waitpid(echo_pid, &st, 0);
}
