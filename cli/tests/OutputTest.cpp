// Where the program's output goes and what it leaves: the input never
// overwritten, FIFOs and devices written through, links and modes kept, full
// disks and large frames reported by name, and the command line's own rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli/OutputFile.h"
#include "cli/tests/TestSupport.h"
#include "tests/Sanitizers.h"

namespace {

using namespace corv::test;
using corv::cli::OutputFile;

const std::string kFrame = "FRAME\n" + std::string(518400, '\x80');
const std::string kClip = "YUV4MPEG2 W720 H480 F30000:1001 It A10:11 C420jpeg\n" + kFrame + kFrame;

// A folder with in.y4m and the output the program makes of it.
struct Fixture {
    TempDir dir;
    std::string expected;
    Fixture() {
        WriteFile(dir / "in.y4m", kClip);
        const Result r = Shell(Cli() + " -q " + Quote(dir / "in.y4m") + " " + Quote(dir / "reference.y4m"), dir);
        EXPECT_EQ(r.status, 0) << r.err;
        expected = ReadFile(dir / "reference.y4m");
        std::remove((dir / "reference.y4m").c_str());
    }
    Result Run(const std::string &commands) { return Shell("cd " + Quote(dir.path.string()) + " && " + commands, dir); }
    std::vector<std::string> Files() const {
        std::vector<std::string> files = dir.Files();
        std::sort(files.begin(), files.end());
        return files;
    }
};

// A command that writes to devices. As root, a program that replaced its
// output by renaming would replace the system's own /dev/null or /dev/stdout,
// so the command gets a /dev of its own in a private mount namespace; false
// when that cannot be had. Another user cannot replace them.
bool PrivateDev(std::string &command) {
    if (geteuid() != 0) return true;
    static const bool canUnshare = std::system("unshare -m true 2>/dev/null") == 0;
    if (!canUnshare) return false;
    command = "unshare -m bash -c " + Quote(
                                          "mount -t tmpfs tmpfs /dev && ln -s /proc/self/fd/1 /dev/stdout && "
                                          "mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/full c 1 7 && " +
                                          command);
    return true;
}

TEST(Output, TheInputIsNeverTheOutput) {
    const char *cases[] = {
        "ln in.y4m hard.y4m && corv in.y4m hard.y4m",
        "corv in.y4m in.y4m",
        "corv in.y4m ./in.y4m",
        "ln -s in.y4m link.y4m && corv in.y4m link.y4m",
        "corv - - < in.y4m 1<> in.y4m",
        "ln in.y4m hard.y4m && corv - hard.y4m < in.y4m",
    };
    for (const char *c : cases) {
        Fixture f;
        std::string command = c;
        command.replace(command.find("corv"), 4, Cli() + " -q");
        const Result r = f.Run(command);
        EXPECT_EQ(r.status, 2) << c << ": " << r.err;
        EXPECT_NE(r.err.find("is the input"), std::string::npos) << c << ": " << r.err;
        EXPECT_EQ(ReadFile(f.dir / "in.y4m"), kClip) << c;
        for (const std::string &name : f.Files()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << c << ": " << name;
    }
}

TEST(Output, FifosAndDevicesAreWrittenThrough) {
    Fixture f;
    const std::string cli = Cli() + " -q in.y4m ";
    Result r = f.Run("mkfifo out.fifo && (cat out.fifo > copy.y4m &) && " + cli + "out.fifo && sleep 0.2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(f.dir / "copy.y4m"), f.expected);
    struct stat st;
    ASSERT_EQ(lstat((f.dir / "out.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    std::string devices = cli + "/dev/stdout > stdout.y4m && " + cli + "/dev/stdout | cat > piped.y4m && " + cli +
                          "/dev/null && test -L /dev/stdout && test -c /dev/null";
    if (!PrivateDev(devices)) GTEST_SKIP() << "as root, the devices are tried only in a private /dev";
    r = f.Run(devices);
    EXPECT_EQ(r.status, 0) << "written or replaced: " << r.err;
    EXPECT_EQ(ReadFile(f.dir / "stdout.y4m"), f.expected);
    EXPECT_EQ(ReadFile(f.dir / "piped.y4m"), f.expected);
    EXPECT_EQ(f.Files(), (std::vector<std::string>{"copy.y4m", "in.y4m", "out.fifo", "piped.y4m", "stdout.y4m"}));
}

TEST(Output, ALinkKeepsPointingAtTheFileItNames) {
    Fixture f;
    const Result r = f.Run(
        "mkdir real && echo old > real/out.y4m && ln -s real/out.y4m link.y4m && "
        "ln -s real/new.y4m dangling.y4m && " +
        Cli() + " -q in.y4m link.y4m && " + Cli() + " -q in.y4m dangling.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *link : {"link.y4m", "dangling.y4m"}) {
        struct stat st;
        ASSERT_EQ(lstat((f.dir / link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " was replaced";
    }
    EXPECT_EQ(ReadFile(f.dir / "real/out.y4m"), f.expected);
    EXPECT_EQ(ReadFile(f.dir / "real/new.y4m"), f.expected);
}

TEST(Output, AReplacedFileKeepsItsModeAndOwner) {
    Fixture f;
    WriteFile(f.dir / "private.y4m", "old");
    ASSERT_EQ(chmod((f.dir / "private.y4m").c_str(), 0600), 0);
    WriteFile(f.dir / "group.y4m", "old");
    ASSERT_EQ(chmod((f.dir / "group.y4m").c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((f.dir / "group.y4m").c_str(), 4321, 4322), 0);
    }
    const Result r = f.Run(Cli() + " -q in.y4m private.y4m && umask 022 && " + Cli() + " -q in.y4m group.y4m");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((f.dir / "private.y4m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((f.dir / "group.y4m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    } else {
        std::printf("not root: the owner case is not tried\n");
    }
    EXPECT_EQ(ReadFile(f.dir / "group.y4m"), f.expected);
}

TEST(Output, AFullDiskNamesTheFileAndLeavesNothing) {
    Fixture f;
    std::string full = Cli() + " -q in.y4m /dev/full; status=$?; test -c /dev/full && exit $status";
    if (!PrivateDev(full)) GTEST_SKIP() << "as root, /dev/full is tried only in a private /dev";
    Result r = f.Run(full);
    EXPECT_EQ(r.status, 1) << "or /dev/full was replaced";
    EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device"), std::string::npos) << r.err;

    // A real file system that fills up, where the sandbox lets the test mount one.
    if (Shell("mkdir " + Quote(f.dir / "small") + " && mount -t tmpfs -o size=256k tmpfs " + Quote(f.dir / "small"),
              f.dir)
            .status != 0) {
        std::printf("cannot mount a tmpfs here: only /dev/full is tried\n");
        return;
    }
    r = f.Run(Cli() + " -q in.y4m small/out.y4m");
    const std::string listing =
        Shell("ls -A " + Quote(f.dir / "small") + " > " + Quote(f.dir / "ls.txt"), f.dir).status == 0
            ? ReadFile(f.dir / "ls.txt")
            : "?";
    Shell("umount " + Quote(f.dir / "small"), f.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write small/out.y4m: No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(listing, "") << "left behind on the full disk";
}

TEST(Output, AFolderIsRefusedBeforeTheInputIsRead) {
    Fixture f;
    // An input that is not a clip, or one that never ends: either way the folder is the error.
    const Result r = f.Run("mkdir out && echo RIFF > bad.y4m && " + Cli() + " -q bad.y4m out; echo $? > status.txt; " +
                           "timeout 5 " + Cli() + " -q /dev/zero out");
    EXPECT_EQ(ReadFile(f.dir / "status.txt"), "1\n");
    EXPECT_EQ(r.status, 1) << "the program read the endless input";
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.err,
              "corvellanite: cannot write out: it is a folder\ncorvellanite: cannot write out: it is a folder\n");
    EXPECT_EQ(f.Files(), (std::vector<std::string>{"bad.y4m", "in.y4m", "out", "status.txt"}));
}

TEST(Output, SettingsAndVideoCannotShareStandardOutput) {
    Fixture f;
    const Result r = f.Run(Cli() + " -q --save-settings - in.y4m - > out.y4m");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--save-settings - and the output both go to standard output"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(f.dir / "out.y4m"), "");
    // A file for either is fine.
    EXPECT_EQ(f.Run(Cli() + " -q --save-settings saved.txt in.y4m - > out.y4m").status, 0);
    EXPECT_EQ(ReadFile(f.dir / "out.y4m"), f.expected);
}

std::atomic<int> alarms{0};
extern "C" void CountAlarm(int) { alarms.fetch_add(1); }

// Frames go out as several parts in one write: after what went through the
// stream before, in order, whole. Into a FIFO whose reader is slow, with a
// timer's signal interrupting the writer every half millisecond, the writes
// come back short and must go on from the byte where they stopped.
TEST(Output, PartsGoOutWholeAndInOrderThroughShortWrites) {
    TempDir dir;
    std::vector<std::string> parts = {
        "FRAME Ixyz",          "", "\n", std::string((1 << 20) + 3, 'a'), "b", std::string(2 << 20, 'c'),
        std::string(4097, 'd')};
    for (size_t p = 0; p < parts.size(); ++p)
        for (size_t i = 0; i < parts[p].size(); i += 4093) parts[p][i] = static_cast<char>('0' + p);
    std::string expected = "head\n";
    for (const std::string &p : parts) expected += p;
    // The timer runs only around the parts: an open or a flush interrupted
    // is a failure the program never meets, as its signals end it.
    itimerval every{{0, 500}, {0, 500}}, off{};
    const auto writeAll = [&](OutputFile &out, bool interrupted) {
        ASSERT_GE(std::fputs("head\n", out.Stream()), 0);
        std::vector<iovec> iov;
        for (std::string &p : parts) iov.push_back({p.data(), p.size()});
        if (interrupted) setitimer(ITIMER_REAL, &every, nullptr);
        out.WriteParts(iov.data(), static_cast<int>(iov.size()));
        if (interrupted) setitimer(ITIMER_REAL, &off, nullptr);
        out.Commit();
    };

    {
        OutputFile out(dir / "file.y4m");
        writeAll(out, false);
        EXPECT_TRUE(ReadFile(dir / "file.y4m") == expected);
    }

    ASSERT_EQ(mkfifo((dir / "out.fifo").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        const int fd = open((dir / "out.fifo").c_str(), O_RDONLY);
        char buffer[65536];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            got.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        close(fd);
    });
    struct sigaction count = {}, old = {};
    count.sa_handler = CountAlarm;  // no SA_RESTART: a blocked write returns what it has written
    sigaction(SIGALRM, &count, &old);
    alarms = 0;
    try {
        OutputFile out(dir / "out.fifo");
        writeAll(out, true);
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    reader.join();
    EXPECT_GT(alarms.load(), 10) << "the writes were hardly interrupted: the test proves little";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST(Output, EverySignalThatEndsARunRemovesTheTemporaryFile) {
    for (const char *sig : {"INT", "TERM", "HUP", "QUIT"}) {
        Fixture f;
        // Job control, so that the background run does not start with INT and QUIT ignored.
        const Result r = f.Run(
            "set -m; ulimit -c 0; mkfifo in.fifo || exit 1; (head -c 600000 in.y4m; exec sleep 5) > in.fifo & "
            "writer=$!; " +
            Cli() +
            " -q in.fifo out.y4m & pid=$!; "
            "for i in $(seq 200); do ls out.y4m.tmp-* >/dev/null 2>&1 && break; sleep 0.05; done; "
            "sleep 0.2; kill -" +
            std::string(sig) + " $pid; wait $pid; status=$?; kill $writer; exit $status");
        EXPECT_GT(r.status, 128) << sig << ": " << r.err;
        EXPECT_EQ(f.Files(), (std::vector<std::string>{"in.fifo", "in.y4m"})) << sig;
    }
}

TEST(Output, AFrameLargerThanTheLimitIsRefusedBeforeItIsAllocated) {
    Fixture f;
    // 1 GiB a frame claimed, 40 bytes there.
    WriteFile(f.dir / "huge.y4m", "YUV4MPEG2 W32768 H32768 Cmono\nFRAME\n" + std::string(40 - 36, 'x'));
    Result r = f.Run(Cli() + " -q huge.y4m out.y4m");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("huge.y4m: a 32768 x 32768 frame is 1024 MiB, over the limit of 256 MiB (--max-frame-mb raises it)"),
        std::string::npos)
        << r.err;
    // Raised, the frame is read as its bytes come: within 600 MB of address space
    // the error is the truncation, not the memory.
    if (corv::test::kAddressSanitizer)
        GTEST_SKIP() << "an address-space limit leaves AddressSanitizer no shadow memory";
    for (const char *input : {"huge.y4m", "- < huge.y4m"}) {
        r = f.Run("ulimit -v 600000; " + Cli() + " -q --max-frame-mb 2048 " + input + " out.y4m");
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_NE(r.err.find("frame 0: truncated frame (4 of 1073741824 bytes)"), std::string::npos)
            << input << ": " << r.err;
    }
    EXPECT_EQ(f.Files(), (std::vector<std::string>{"huge.y4m", "in.y4m"}));
}

TEST(CommandLine, AFileNamedLikeASubcommandIsGivenAsAPath) {
    Fixture f;
    ASSERT_EQ(link((f.dir / "in.y4m").c_str(), (f.dir / "info").c_str()), 0);
    Result r = f.Run(Cli() + " info out.y4m");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(
        r.err.find("\"info\" is taken as the subcommand: for the file of that name write ./info or put -- before it"),
        std::string::npos)
        << r.err;
    r = f.Run(Cli() + " -q ./info out.y4m && " + Cli() + " -- info out2.y4m");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(f.dir / "out.y4m"), f.expected);
    EXPECT_EQ(ReadFile(f.dir / "out2.y4m"), f.expected);
}

TEST(CommandLine, StatsOnATerminalStartOnTheirOwnLine) {
    Fixture f;
    // script gives the program a terminal for standard error.
    const Result r = f.Run("script -qec " + Quote(Cli() + " --stats in.y4m out.y4m") + " /dev/null > typescript.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string screen = ReadFile(f.dir / "typescript.txt");
    EXPECT_NE(screen.find("\rframe 2/2"), std::string::npos) << screen;
    const size_t stats = screen.find("2 frames in ");
    ASSERT_NE(stats, std::string::npos) << screen;
    ASSERT_GT(stats, 0u);
    EXPECT_EQ(screen[stats - 1], '\n') << screen;
}

}  // namespace
