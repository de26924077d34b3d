/*
 * Test doubles for the identity-module code. A shell runner records each command and answers it
 * from prefix rules. Storage maps device paths to simulated ioctl answers and a window of bytes in
 * an image file. A host lets tests set its root folder, pauses and root permission. RecordingShell
 * sends Run and Capture through one lookup that records the command and tries rules newest first,
 * and SimulatedStorage hands out a fresh device object per Open and counts opens. StderrCapture
 * swaps file descriptor 2 for a temporary file while it lives, and the FAT helpers build and fill
 * images by running mkfs.vfat and mcopy through std::system.
 */
#include "pmdata_sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace pmsim
{

namespace
{

// Wraps text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s' and reaches the command as one word.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Tool output is thrown away so it does not mix with test output; the raw system() status is
// returned, and callers treat only 0 as success.
int run_quietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// mtools reads "image@@offset" as the volume starting at that byte offset inside the file; offset
// 0 keeps the plain path. The whole string is quoted as one word.
std::string mtools_image(const std::string& image, uint64_t offset)
{
    return quoted(offset ? image + "@@" + std::to_string(offset) : image);
}

// Each ioctl answer comes from an optional field of the simulated device; an empty field makes
// that call return false, as a failing ioctl would.
class FileDevice final : public IStorageDevice
{
  public:
    explicit FileDevice(const SimDevice& sim) : sim_(sim)
    {
        // With no image path no file is opened, fd_ stays -1 and every ReadAt returns -1.
        if (!sim_.imagePath.empty())
            fd_ = ::open(sim_.imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~FileDevice() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool EmulatedHost(int& emulated) override { return take(sim_.emulatedHost, emulated); }
    bool ScsiId(SGScsiId& id) override { return take(sim_.scsiId, id); }
    bool IdLun(uint32_t& word) override { return take(sim_.idWord, word); }
    bool BusNumber(int& bus) override { return take(sim_.busNumber, bus); }
    // Reads are clipped to the window of length bytes that starts at sim_.offset in the image.
    // Example: length 1048576, offset 1048476 and a 512-byte buffer read 100 bytes from image
    // position sim_.offset + 1048476; at or past length the result is 0, like the end of a device.
    ssize_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override
    {
        if (fd_ < 0)
            return -1;
        if (offset >= sim_.length)
            return 0;
        size_t n = std::min<uint64_t>(buffer.size(), sim_.length - offset);
        return ::pread(fd_, buffer.data(), n, static_cast<off_t>(sim_.offset + offset));
    }

  private:
    template <typename T> static bool take(const std::optional<T>& value, T& out)
    {
        if (!value)
            return false;
        out = *value;
        return true;
    }
    SimDevice sim_;
    int fd_ = -1;
};

// All ioctls fail on this device, and reads are clipped to the string the same way FileDevice
// clips to its window.
class BytesDevice final : public IStorageDevice
{
  public:
    explicit BytesDevice(std::string bytes) : bytes_(std::move(bytes)) {}
    bool EmulatedHost(int&) override { return false; }
    bool ScsiId(SGScsiId&) override { return false; }
    bool IdLun(uint32_t&) override { return false; }
    bool BusNumber(int&) override { return false; }
    ssize_t ReadAt(uint64_t offset, std::span<uint8_t> buffer) override
    {
        if (offset >= bytes_.size())
            return 0;
        size_t n = std::min<uint64_t>(buffer.size(), bytes_.size() - offset);
        std::memcpy(buffer.data(), bytes_.data() + offset, n);
        return static_cast<ssize_t>(n);
    }

  private:
    std::string bytes_;
};

// A missing file gives 0 instead of throwing. MakeFATImage relies on this to grow a file that does
// not exist yet, and AddUSBDisk then gets length 0, so every read returns 0.
uint64_t file_size(const std::string& path)
{
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

} // namespace

void RecordingShell::Reset()
{
    rules_.clear();
    commands_.clear();
}

// Rules are appended, and Answer searches from the back, so the rule added last wins over older
// ones with the same prefix.
void RecordingShell::On(const std::string& prefix, Rule rule)
{
    rules_.emplace_back(prefix, std::move(rule));
}

void RecordingShell::Answer(const std::string& prefix, int exitCode, const std::string& output)
{
    // exitCode and output are captured by value, so the rule outlives the caller's strings.
    On(prefix, [exitCode, output](const std::string&) { return ShellAnswer{exitCode, output, false}; });
}

void RecordingShell::Sequence(const std::string& prefix, std::vector<int> exitCodes)
{
    // The counter is shared, so every copy of the std::function advances the same count. Example
    // {32, 0}: the first call answers 32, the second 0, and every later call repeats 0.
    auto calls = std::make_shared<size_t>(0);
    On(prefix, [calls, exitCodes](const std::string&) {
        size_t n = std::min(*calls, exitCodes.size() - 1);
        ++*calls;
        return ShellAnswer{exitCodes[n], "", false};
    });
}

size_t RecordingShell::Count(const std::string& prefix) const
{
    return static_cast<size_t>(std::count_if(commands_.begin(), commands_.end(),
                                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// The command is recorded before any rule is tried, so unanswered commands are counted too; with
// no matching rule the default answer is exit 0 and no output.
ShellAnswer RecordingShell::Answer(const std::string& command)
{
    commands_.push_back(command);
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (command.rfind(it->first, 0) == 0)
            return it->second(command);
    }
    return {};
}

int RecordingShell::Run(const std::string& command)
{
    ShellAnswer answer = Answer(command);
    // Mimics a system() wait status with the exit code in bits 8 to 15, so WIFEXITED and
    // WEXITSTATUS decode it: exit 3 becomes 768. A shell that cannot start gives -1.
    return answer.cannotStart ? -1 : (answer.exitCode & 0xFF) << 8;
}

std::optional<std::string> RecordingShell::Capture(const std::string& command, size_t maxBytes)
{
    ShellAnswer answer = Answer(command);
    if (answer.cannotStart)
        return std::nullopt;
    // Output longer than maxBytes is cut, as a real capture reading at most maxBytes would be.
    return answer.output.substr(0, maxBytes);
}

RecordingShell& Shell()
{
    // Allocated once and never deleted here, so the same runner is returned for the whole process.
    static RecordingShell* shell = new RecordingShell;
    return *shell;
}

void SimulatedStorage::AddUSBDisk(const std::string& sgPath, const std::string& sdPath, int host, int channel,
                                  int target, int lun, const std::string& imagePath, uint64_t partitionOffset)
{
    // A missing image gives size 0, and both devices then read as empty.
    const uint64_t size = file_size(imagePath);
    SGScsiId id;
    id.host_no = host;
    id.channel = channel;
    id.scsi_id = target;
    id.lun = lun;
    // An empty sg path adds no SCSI-generic device, which is how tests simulate a disk that is
    // only visible as a block device.
    if (!sgPath.empty())
        Add(sgPath, SimDevice{1, id, std::nullopt, std::nullopt, "", 0, 0});
    // The IDLUN word packs the low 8 bits of target, lun, channel and host into bytes 0 to 3.
    // Example: host 3, channel 0x100, target 0x205 and lun 0x301 give 0x05 | 0x01 << 8 | 0x00 <<
    // 16 | 0x03 << 24 = 0x03000105.
    const uint32_t word = static_cast<uint32_t>(target & 0xFF) | static_cast<uint32_t>(lun & 0xFF) << 8 |
                          static_cast<uint32_t>(channel & 0xFF) << 16 | static_cast<uint32_t>(host & 0xFF) << 24;
    Add(sdPath, SimDevice{std::nullopt, std::nullopt, word, host, imagePath, 0, size});
    // The partition path is the disk path plus "1", and its length is clamped to 0 when the image
    // is no longer than the offset.
    if (partitionOffset)
        Add(sdPath + "1", SimDevice{std::nullopt, std::nullopt, word, host, imagePath, partitionOffset,
                                    size > partitionOffset ? size - partitionOffset : 0});
}

size_t SimulatedStorage::Opens(const std::string& path) const
{
    auto it = opens_.find(path);
    return it == opens_.end() ? 0 : it->second;
}

// An unknown path returns nullptr and is not counted. FileDevice copies the SimDevice, so a later
// Add or Remove does not change a device that is already open.
std::unique_ptr<IStorageDevice> SimulatedStorage::Open(const std::string& path)
{
    auto it = devices_.find(path);
    if (it == devices_.end())
        return nullptr;
    ++opens_[path];
    return std::make_unique<FileDevice>(it->second);
}

std::unique_ptr<IStorageDevice> MemoryDevice(std::string bytes)
{
    return std::make_unique<BytesDevice>(std::move(bytes));
}

TestHost::TestHost()
{
    host_.storage = &storage;
    host_.root = dir_.path();
    // The lambdas hold this, so the PMDataHost returned by host() works only while this TestHost
    // lives. Each pause is recorded first and then runs onSleep, which lets a test add a device
    // between retries.
    host_.sleep = [this](uint32_t ms) {
        sleeps.push_back(ms);
        if (onSleep)
            onSleep();
    };
    host_.becomeRoot = [this] { return mayBecomeRoot; };
    host_.systemName = [this] { return systemName; };
    // The host's "/dev/null" is an ordinary empty file under the private root, and "/tmp" exists
    // so code that writes there finds the folder.
    WriteFile("/dev/null", "");
    MakeDir("/tmp");
}

void TestHost::WriteFile(const std::string& fixed, const std::string& text) const
{
    // Parent folders are created first, so nested fixed paths such as "/etc/udev/rules.d/x" can be
    // written directly.
    std::filesystem::create_directories(std::filesystem::path(Path(fixed)).parent_path());
    qrtest::spit(Path(fixed), text);
}

void TestHost::MakeDir(const std::string& fixed) const
{
    std::filesystem::create_directories(Path(fixed));
}

StderrCapture::StderrCapture()
{
    // Flushing before dup2 sends text already buffered to the old stderr; saved_ keeps the
    // original descriptor so the destructor can restore it.
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
}

StderrCapture::~StderrCapture()
{
    // The flush moves text still buffered in stdio into the capture file before descriptor 2 is
    // restored.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
}

std::string StderrCapture::Text() const
{
    // Flushes first, so text written with fputs just before the call is already in the file.
    std::fflush(stderr);
    return qrtest::slurp(dir_.file("stderr"));
}

std::vector<std::string> StderrCapture::Diagnostics() const
{
    std::vector<std::string> out;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) {
        // "path:line text": the text follows the first blank after the line number.
        size_t colon = line.find(':');
        size_t blank = colon == std::string::npos ? std::string::npos : line.find(' ', colon);
        out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return out;
}

bool MakeFATImage(const std::string& path, int fatBits, const std::string& label, unsigned sizeKiB,
                  unsigned offsetSectors)
{
    // The file must reach the end of the volume. Example: 2048 sectors and 1024 KiB give 1048576 +
    // 1048576 bytes, so 2 MiB. A file that is already larger is left as it is.
    const uint64_t end = (static_cast<uint64_t>(offsetSectors) * 512) + sizeKiB * 1024ULL;
    if (file_size(path) < end) {
        // truncate fails when the file does not exist, so the fallback creates it with O_CREAT and
        // sizes it through the descriptor.
        if (::truncate(path.c_str(), static_cast<off_t>(end)) != 0) {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(end)) == 0;
            if (fd >= 0)
                ::close(fd);
            if (!ok)
                return false;
        }
    }
    // --invariant makes mkfs.vfat use fixed values instead of time-dependent ones, so images built
    // in separate runs match. For FAT32 one sector per cluster is asked for.
    std::string command = "mkfs.vfat -F " + std::to_string(fatBits) + " --invariant";
    if (fatBits == 32)
        command += " -s 1";
    if (!label.empty())
        command += " -n " + quoted(label);
    if (offsetSectors)
        command += " --offset=" + std::to_string(offsetSectors);
    // The final argument is the volume size in 1 KiB blocks, and --offset is counted in 512-byte
    // sectors.
    command += " " + quoted(path) + " " + std::to_string(sizeKiB);
    return run_quietly(command) == 0;
}

bool CopyIntoImage(const std::string& image, const std::string& folder, uint64_t offset)
{
    // Running from inside the folder with an unquoted * lets the shell expand the folder's
    // entries, so they land at the image root rather than under the folder's own name; -s copies
    // subfolders and -n skips overwrite prompts.
    return run_quietly("cd " + quoted(folder) + " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " +
                       mtools_image(image, offset) + " * ::") == 0;
}

bool CopyOutOfImage(const std::string& image, const std::string& folder, uint64_t offset)
{
    // '::*' is quoted so the host shell leaves it alone and mcopy expands it inside the image; the
    // trailing "/" makes the target a folder.
    return run_quietly("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + mtools_image(image, offset) + " '::*' " +
                       quoted(folder + "/")) == 0;
}

} // namespace pmsim
