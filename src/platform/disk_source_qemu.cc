// The disks of virtual machines that qemu reads (VMDK, VHD and VHDX, qcow2
// and qcow), read through qemu's block layer, the reference implementation
// of those formats; never written.
//
// The kind of each file is recognised here by its signature, never by
// letting qemu probe it, and the stored name of each backing file or parent
// is read here from the file's header and looked for beside the file (never
// in the working folder). qemu-nbd then serves the disk read-only on a unix
// socket in a private folder (mode 0700) with the whole chain of files
// named in its options (--image-opts), so qemu opens no file of its own
// choosing; libnbd reads from it, several windows ahead of a reader that
// goes on in order. Where qemu-img map places the disk's bytes in a file
// (clusters, grains and blocks not compressed, flat extents; a VHDX's
// blocks from its block table) or says they are zeros, they are read
// straight from there, at the speed of the file. Once connected, the
// socket and its folder are removed: qemu-nbd serves that one connection
// and ends with it, and the kernel ends it with this program however the
// program ends (PR_SET_PDEATHSIG). Its messages come through a pipe and
// are shown with the image's name.
//
// qemu reads the bytes past the end of a file cut short as zeros. So that
// such zeros never pass for data, the data extents qemu reports (qemu-img
// map) are checked against the sizes of their files when the disk is
// opened, and so are the cluster tables of a qcow2 file; the sectors whose
// data lies past an end read as failed sectors. A child that dies makes
// every later read fail at once, with one message.
#include <dlfcn.h>
#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/disk_kinds.h"
#include "platform/mapped_file.h"
#include "util/heap.h"

namespace {

// libnbd (and the TLS libraries it brings) is loaded only when an image is
// read through qemu-nbd, so that every other command starts without it.
struct tagNbdLibrary {
  decltype(&::nbd_create) Create = nullptr;
  decltype(&::nbd_close) Close = nullptr;
  decltype(&::nbd_get_error) GetError = nullptr;
  decltype(&::nbd_get_size) GetSize = nullptr;
  decltype(&::nbd_can_meta_context) CanMetaContext = nullptr;
  decltype(&::nbd_can_df) CanDf = nullptr;
  decltype(&::nbd_add_meta_context) AddMetaContext = nullptr;
  decltype(&::nbd_connect_unix) ConnectUnix = nullptr;
  decltype(&::nbd_pread_structured) PreadStructured = nullptr;
  decltype(&::nbd_aio_pread_structured) AioPreadStructured = nullptr;
  decltype(&::nbd_aio_command_completed) AioCommandCompleted = nullptr;
  decltype(&::nbd_aio_is_dead) AioIsDead = nullptr;
  decltype(&::nbd_poll) Poll = nullptr;
  decltype(&::nbd_block_status) BlockStatus = nullptr;
  std::string Error;  // why it could not be loaded, "" once loaded

  template <typename T>
  uint8_t Find(void* handle, const char* name, T& function) {
    function = reinterpret_cast<T>(dlsym(handle, name));
    if (!function) Error = std::string("libnbd has no ") + name;
    return function != nullptr;
  }

  void Load() {
    void* handle = dlopen("libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      Error = why ? why : "cannot load libnbd.so.0";
      return;
    }
    if (Find(handle, "nbd_create", Create) && Find(handle, "nbd_close", Close) &&
        Find(handle, "nbd_get_error", GetError) && Find(handle, "nbd_get_size", GetSize) &&
        Find(handle, "nbd_can_meta_context", CanMetaContext) && Find(handle, "nbd_can_df", CanDf) &&
        Find(handle, "nbd_add_meta_context", AddMetaContext) &&
        Find(handle, "nbd_connect_unix", ConnectUnix) &&
        Find(handle, "nbd_pread_structured", PreadStructured) &&
        Find(handle, "nbd_aio_pread_structured", AioPreadStructured) &&
        Find(handle, "nbd_aio_command_completed", AioCommandCompleted) &&
        Find(handle, "nbd_aio_is_dead", AioIsDead) && Find(handle, "nbd_poll", Poll) &&
        Find(handle, "nbd_block_status", BlockStatus))
      return;
    Create = nullptr;  // a library without all of them is not used
  }
};

// Loaded once, on first use (thread-safe); null Create: not loaded.
const tagNbdLibrary& NbdLibrary() {
  static const tagNbdLibrary library = [] {
    tagNbdLibrary l;
    l.Load();
    return l;
  }();
  return library;
}

// One file of a chain: the image, then its backing files (parents).
struct tagQemuLayer {
  std::string Path;
  const char* Format = nullptr;  // qemu's name of the format
};

// What the header of a file says, as far as the chain needs it.
struct tagQemuHeader {
  const char* Format = nullptr;  // null: no kind that qemu reads here
  const char* What = "";         // "qcow2", for messages
  std::string Stored;            // the backing file or parent as stored, "" for none
  uint8_t Encrypted = 0;
  uint8_t Differencing = 0;  // a differencing VHD or VHDX (qemu reads it without its parent)
};

std::string ReadHead(const std::string& path, uint64_t offset, uint64_t length) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  bytes.resize(length);
  uint64_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

const uint8_t* Data(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The value of parentFileNameHint in a VMDK descriptor, as qemu reads it.
std::string VmdkParentName(const std::string& descriptor) {
  static const char kKey[] = "parentFileNameHint=\"";
  size_t at = descriptor.find(kKey);
  if (at == std::string::npos) return "";
  at += sizeof kKey - 1;
  size_t end = descriptor.find('"', at);
  return end == std::string::npos ? "" : descriptor.substr(at, end - at);
}

// 1 for a VMDK descriptor or a sparse extent that holds one (its text in
// descriptor); 0 with errorText for an extent without one, naming the
// descriptor to give.
uint8_t ReadVmdkDescriptor(const std::string& path, std::string& descriptor,
                           std::string& errorText) {
  static const char kDescriptor[] = "# Disk DescriptorFile";
  constexpr uint64_t kMaxDescriptor = 1u << 20;
  const std::string head = ReadHead(path, 0, 512);
  if (head.starts_with(kDescriptor)) {
    descriptor = ReadHead(path, 0, kMaxDescriptor);
    return 1;
  }
  if (head.size() >= 0x2C && head.starts_with("KDMV")) {
    // The descriptor's sector and length in sectors (0: none; the extents
    // of a split disk leave it empty).
    const uint64_t sector = ReadLE64(Data(head) + 0x1C), count = ReadLE64(Data(head) + 0x24);
    if (sector != 0 && sector < (1ull << 40) && count > 0) {
      const uint64_t length = count * 512 < kMaxDescriptor ? count * 512 : kMaxDescriptor;
      descriptor = ReadHead(path, sector * 512, length);
      if (descriptor.starts_with(kDescriptor)) return 1;
    }
    // NAME-s001.vmdk and NAME-f001.vmdk are extents of NAME.vmdk.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string named = "NAME.vmdk";
    size_t dash = name.rfind('-');
    if (dash != std::string::npos && name.size() > dash + 2 &&
        (name[dash + 1] == 's' || name[dash + 1] == 'f'))
      named = name.substr(0, dash) + ".vmdk";
    errorText =
        "cannot open '" + path + "': it is one extent of a VMDK disk: give the descriptor " + named;
    return 0;
  }
  if (head.starts_with("COWD")) return 1;  // an ESX sparse disk: no parent
  errorText = "cannot open '" + path + "': it is not a VMDK descriptor";
  return 0;
}

// 1 when a VHDX file's parameters mark it as a differencing disk.
uint8_t VhdxHasParent(const std::string& path) {
  tagVhdxTables tables;
  return ReadVhdxTables(path, tables) && (tables.FileFlags & kVhdxHasParent) != 0;
}

// Reads what the chain needs from the header of a file recognised as kind.
// 0 with errorText when the file cannot be read as that kind.
uint8_t ReadQemuHeader(const std::string& path, uint8_t kind, tagQemuHeader& header,
                       std::string& errorText) {
  header = tagQemuHeader{};
  const std::string head = ReadHead(path, 0, 512);
  switch (kind) {
    case kDiskSourceQcow: {
      if (head.size() < 48) {
        errorText = "cannot open the qcow disk '" + path + "': its header is cut short";
        return 0;
      }
      // Big-endian: 4 version, 8 backing file's offset, 16 its length,
      // then the encryption method (at 32 in qcow2, 36 in qcow).
      const uint32_t version = ReadBE32(Data(head) + 4);
      if (version < 1 || version > 3) {
        errorText = "cannot open the qcow disk '" + path + "': it is of version " +
                    std::to_string(version) + ", which nwrecover does not read";
        return 0;
      }
      header.Format = version == 1 ? "qcow" : "qcow2";
      header.What = header.Format;
      // qemu reads the missing part of a header cut short as zeros.
      const std::string longer = ReadHead(path, 0, 108);
      uint64_t headerBytes = version == 1 ? 48 : version == 2 ? 72 : 104;
      if (version == 3 && longer.size() >= 104 && ReadBE32(Data(longer) + 100) > headerBytes)
        headerBytes = ReadBE32(Data(longer) + 100);
      if (FileSize(path) < headerBytes) {
        errorText = "cannot open the " + std::string(header.What) + " disk '" + path +
                    "': its header is cut short";
        return 0;
      }
      header.Encrypted = ReadBE32(Data(head) + (version == 1 ? 36 : 32)) != 0;
      const uint64_t offset = ReadBE64(Data(head) + 8);
      const uint32_t length = ReadBE32(Data(head) + 16);
      if (offset != 0 && length != 0) {
        // qemu refuses names longer than 1023 bytes.
        header.Stored = ReadHead(path, offset, length < 1024 ? length : 1024);
        if (header.Stored.size() != length) {
          errorText = "cannot open the qcow disk '" + path + "': its backing file's name is cut";
          return 0;
        }
      }
      return 1;
    }
    case kDiskSourceVmdk: {
      header.Format = "vmdk";
      header.What = "VMDK";
      std::string descriptor;
      if (!ReadVmdkDescriptor(path, descriptor, errorText)) return 0;
      header.Stored = VmdkParentName(descriptor);
      return 1;
    }
    case kDiskSourceVhd: {
      if (head.starts_with("vhdxfile")) {
        header.Format = "vhdx";
        header.What = "VHDX";
        header.Differencing = VhdxHasParent(path);
        return 1;
      }
      header.Format = "vpc";
      header.What = "VHD";
      // The footer's disk type (big-endian at 60): 4 is a differencing disk.
      const uint64_t size = FileSize(path);
      std::string footer = head.starts_with("conectix") ? head : "";
      if (footer.empty() && size >= 512) footer = ReadHead(path, size - 512, 512);
      if (footer.size() >= 64 && !footer.starts_with("conectix")) footer.erase(0, 1);
      header.Differencing = footer.size() >= 64 && ReadBE32(Data(footer) + 60) == 4;
      return 1;
    }
    case kDiskSourceVdi: {
      header.Format = "vdi";
      header.What = "VDI";
      // qemu is laxer about a VDI's layout than our own reader (it takes a
      // block map inside the header, data inside the map): a backing file
      // is held to the checks of the reader before qemu reads it.
      std::unique_ptr<DiskSource> checked;
      return OpenVdiDisk(path, 0, checked, errorText);
    }
    case kDiskSourceFile:
      header.Format = "raw";
      header.What = "raw";
      return 1;
    default:
      return 1;  // Format stays null
  }
}

// The chain of files that make the disk of path: the image, then each
// backing file or parent, found by its stored name beside the file that
// names it; each named on stderr. 0 with errorText for a file that is
// missing, of no kind qemu reads, encrypted, or part of a loop.
uint8_t FindQemuChain(const std::string& path, uint8_t kind, std::vector<tagQemuLayer>& chain,
                      std::string& errorText) {
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::string current = path;
  for (uint32_t depth = 0;; ++depth) {
    struct stat st;
    if (stat(current.c_str(), &st) != 0) {
      errorText = "cannot open '" + current + "': " + std::strerror(errno);
      return 0;
    }
    for (const auto& [dev, ino] : seen)
      if (dev == st.st_dev && ino == st.st_ino) {
        errorText = "cannot open '" + path + "': its chain of backing files loops back to '" +
                    current + "'";
        return 0;
      }
    seen.push_back({st.st_dev, st.st_ino});
    if (depth > 0) {
      std::string ignored;
      const tagDiskKind* row = RecognizeDisk(current, ignored);
      kind = row ? row->Kind : kDiskSourceNone;
    }
    tagQemuHeader header;
    if (!ReadQemuHeader(current, kind, header, errorText)) return 0;
    const std::string& named = depth == 0 ? path : chain.back().Path;
    if (!header.Format || (depth > 0 && header.Differencing)) {
      errorText = "cannot open '" + named + "': its backing file '" + current +
                  "' is not a disk that nwrecover reads as one";
      return 0;
    }
    if (header.Encrypted) {
      errorText = "cannot open '" + current + "': encrypted " + std::string(header.What) +
                  " images cannot be read";
      return 0;
    }
    chain.push_back({current, header.Format});
    if (header.Stored.empty()) return 1;
    const std::string role = kind == kDiskSourceVmdk ? "parent" : "backing file";
    const std::string found = FindParentFile(path, current, header.Stored, depth, role, errorText);
    if (found.empty()) return 0;
    DiskSourceNote("'" + current + "' reads through its " + role + " '" + found + "'");
    current = found;
  }
}

// A value of qemu's options: a comma is written twice.
std::string OptionValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == ',') out += ',';
  }
  return out;
}

// The options of qemu-nbd and qemu-img that open the chain: every file,
// its format and its backing file given (the last one names none).
std::string ChainOptions(const std::vector<tagQemuLayer>& chain) {
  std::string options, prefix;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) options += ",";
    options += prefix + "driver=" + chain[i].Format + "," + prefix + "file.driver=file," + prefix +
               "file.filename=" + OptionValue(chain[i].Path) + "," + prefix + "file.locking=off";
    prefix += "backing.";
  }
  return options;
}

// The path of a program found through PATH, or "".
std::string FindProgram(const char* name) {
  const char* list = std::getenv("PATH");
  std::string paths = list && *list ? list : "/usr/local/bin:/usr/bin:/bin";
  size_t from = 0;
  while (from <= paths.size()) {
    size_t colon = paths.find(':', from);
    if (colon == std::string::npos) colon = paths.size();
    std::string folder = paths.substr(from, colon - from);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    from = colon + 1;
  }
  return "";
}

// Starts program with arguments, its standard input /dev/null and its
// output (both streams, or only stderr with stdoutFd) into a pipe whose
// reading end is given back; it is killed when this program ends. The
// child's id, or -1.
pid_t StartChild(const std::string& program, const std::vector<std::string>& arguments, int& output,
                 int* stdoutRead = nullptr) {
  int pipeFds[2], outFds[2] = {-1, -1};
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  if (stdoutRead && pipe2(outFds, O_CLOEXEC) != 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return -1;
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent ended before the call above
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(stdoutRead ? outFds[1] : pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (stdoutRead) close(outFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    if (stdoutRead) close(outFds[0]);
    return -1;
  }
  output = pipeFds[0];
  if (stdoutRead) *stdoutRead = outFds[0];
  return pid;
}

// Everything a descriptor gives until its end.
std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

void SleepMilliseconds(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

// How a child ended, for messages.
std::string ChildEnd(int status) {
  if (WIFSIGNALED(status)) return "it was killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "it ended with status " + std::to_string(WEXITSTATUS(status));
  return "it ended";
}

// qemu's messages without its program prefix, lines joined by "; ".
std::string QemuMessage(std::string text) {
  std::string out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    for (const char* prefix : {"qemu-nbd: ", "qemu-img: "})
      if (line.starts_with(prefix)) line.erase(0, std::strlen(prefix));
    // "Failed to blk_new_open 'OPTIONS': " says nothing to a user.
    if (line.starts_with("Failed to blk_new_open '")) {
      const size_t cut = line.find("': ");
      if (cut != std::string::npos) line.erase(0, cut + 3);
    }
    if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
    from = end + 1;
  }
  return out.empty() ? "qemu gave no reason" : out;
}

// The kind's name in the message that asks for qemu-utils.
const char* KindName(uint8_t kind, const std::string& path) {
  if (kind == kDiskSourceVmdk) return "VMDK";
  if (kind == kDiskSourceQcow) return "qcow2";
  return ReadHead(path, 0, 8) == "vhdxfile" ? "VHDX" : "VHD";
}

class QemuDiskSource : public WindowedDiskSource {
 public:
  ~QemuDiskSource() override {
    if (Nbd) NbdLibrary().Close(Nbd);  // qemu-nbd ends with its one connection
    if (Child > 0) {
      int status = 0;
      pid_t done = 0;
      for (int i = 0; i < 200 && (done = waitpid(Child, &status, WNOHANG)) == 0; ++i)
        SleepMilliseconds(5);
      if (done == 0) {
        kill(Child, SIGKILL);
        waitpid(Child, &status, 0);
      }
    }
    if (Messages >= 0) {
      ShowMessages();
      close(Messages);
    }
    RemoveSocket();
    for (int fd : Fds) close(fd);
  }

  std::vector<std::string> OtherFiles() const override { return Others; }

  uint8_t Open(const std::string& path, uint8_t kind, std::string& errorText) {
    const std::string qemuNbd = FindProgram("qemu-nbd");
    const std::string qemuImg = FindProgram("qemu-img");
    if (qemuNbd.empty() || qemuImg.empty()) {
      errorText = "cannot open '" + path + "': reading " + KindName(kind, path) + " images needs " +
                  (qemuNbd.empty() ? "qemu-nbd" : "qemu-img") + " (Debian package qemu-utils)";
      return 0;
    }
    std::vector<tagQemuLayer> chain;
    if (!FindQemuChain(path, kind, chain, errorText)) return 0;
    const std::string options = ChainOptions(chain);
    Description = path;
    if (!StartServer(qemuNbd, options, errorText)) return 0;
    const int64_t size = NbdLibrary().GetSize(Nbd);
    if (size < 0) {
      errorText = "cannot open '" + path + "': " + NbdLibrary().GetError();
      return 0;
    }
    if (static_cast<uint64_t>(size) < kDiskSourceSector) {
      errorText = "the disk '" + path + "' holds less than one sector";
      return 0;
    }
    Bytes = static_cast<uint64_t>(size);
    if (!FindDataPastTheEnd(qemuImg, options, chain, errorText)) return 0;
    Status = NbdLibrary().CanMetaContext(Nbd, LIBNBD_CONTEXT_BASE_ALLOCATION) == 1;
    // A read asked for whole: qemu-nbd drops the connection when a read
    // it may send in pieces fails (and answers an error otherwise).
    ReadFlags = NbdLibrary().CanDf(Nbd) == 1 ? LIBNBD_CMD_FLAG_DF : 0;
    Kind = kind;
    Sectors = Bytes / kDiskSourceSector;
    // The files read directly are mapped (one that cannot be is read
    // through the windows).
    for (size_t i = 0; i < Fds.size(); ++i) {
      std::unique_ptr<MappedFile> file(HeapNew<MappedFile>());
      const uint64_t fileBytes = FileSize(FdPaths[i]);
      if (file && fileBytes > 0 && file->Map(Fds[i], fileBytes)) Direct = 1;
      Mappings.push_back(std::move(file));
    }
    StartWindows();
    // The windows read ahead through qemu-nbd are taken by whole windows of
    // the stream.
    LongReads = 0;
    // Without their memory, no window is read ahead.
    for (tagAhead& a : Ahead) a.Bytes.reset(HeapNewArray<uint8_t>(kWindowBytes));
    ShowMessages();
    return 1;
  }

 protected:
  uint8_t ReadSectors(uint64_t sector, uint32_t count, uint8_t* buffer,
                      uint8_t* sectorOk) override {
    if (!SectorRunsOverlap(BadRuns, sector, count))
      return WindowedDiskSource::ReadSectors(sector, count, buffer, sectorOk);
    if (!sectorOk) return 0;
    // Only the sectors whose data the files hold are asked for.
    std::memset(sectorOk, 0, count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* at = buffer + uint64_t{i} * kDiskSourceSector;
      if (!SectorRunsOverlap(BadRuns, sector + i, 1))
        WindowedDiskSource::ReadSectors(sector + i, 1, at, sectorOk + i);
      else
        std::memset(at, 0, kDiskSourceSector);
    }
    return 0;
  }

  // 0 when a transfer cannot be read at all: it touches sectors known to
  // be bad, or qemu-nbd has gone (then every read fails, also those it
  // would not serve).
  uint8_t MayRead(uint64_t offset, uint64_t length) {
    if (Dead || SectorRunsOverlap(BadRuns, offset / kDiskSourceSector, length / kDiskSourceSector))
      return 0;
    int status = 0;
    if (Child > 0 && waitpid(Child, &status, WNOHANG) == Child) {
      NoteDeath(status);
      return 0;
    }
    return 1;
  }

  uint8_t ReadBytes(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    if (!MayRead(offset, length)) return 0;
    // The parts qemu places in a file (or says hold zeros) are read here;
    // the rest through qemu-nbd.
    const uint64_t end = offset + length;
    size_t i = FirstMapped(offset);
    if (i < Map.size() && Map[i].Start <= offset) {
      while (offset < end) {
        if (i >= Map.size() || Map[i].Start > offset) {
          const uint64_t to = i < Map.size() && Map[i].Start < end ? Map[i].Start : end;
          if (!ReadThroughQemu(offset, to - offset, buffer)) return 0;
          buffer += to - offset;
          offset = to;
          continue;
        }
        const tagMapped& m = Map[i];
        const uint64_t n = (m.End < end ? m.End : end) - offset;
        if (m.File == kZeros)
          std::memset(buffer, 0, n);
        else if (!PreadAll(Fds[static_cast<size_t>(m.File)], buffer, n,
                           m.Offset + offset - m.Start))
          return 0;
        buffer += n;
        offset += n;
        ++i;
      }
      return 1;
    }
    return ReadThroughQemu(offset, length, buffer);
  }

  // A transfer whose bytes all lie in mapped files (or are zeros) is
  // copied from the mappings; any other is read through the windows.
  uint8_t ReadDirect(uint64_t offset, uint64_t length, uint8_t* buffer) override {
    if (!MayRead(offset, length)) return 0;
    const uint64_t end = offset + length;
    for (size_t i = FirstMapped(offset); offset < end; ++i) {
      if (i >= Map.size() || Map[i].Start > offset) return 0;
      const tagMapped& m = Map[i];
      const uint64_t n = (m.End < end ? m.End : end) - offset;
      if (m.File == kZeros) {
        std::memset(buffer, 0, n);
      } else {
        const MappedFile* file = Mappings[static_cast<size_t>(m.File)].get();
        if (!file || !file->IsMapped() || m.Offset + (offset - m.Start) + n > file->GetLength() ||
            !file->Copy(m.Offset + (offset - m.Start), n, buffer))
          return 0;
      }
      buffer += n;
      offset += n;
    }
    return 1;
  }

  uint8_t ReadThroughQemu(uint64_t offset, uint64_t length, uint8_t* buffer) {
    ShowMessages();
    if (length == kWindowBytes && offset % kWindowBytes == 0) {
      // A window read ahead is taken from there; after a window that
      // follows the one before it, the next ones are asked for.
      const uint8_t sequential = offset == NextWindow;
      NextWindow = offset + length;
      const uint8_t got = TakeAhead(offset, buffer);
      if (sequential) ReadAhead(offset + length);
      if (got) return 1;
    }
    constexpr uint64_t kMaxRequest = 16u << 20;
    while (length > 0) {
      const uint64_t n = length < kMaxRequest ? length : kMaxRequest;
      nbd_chunk_callback chunks = {IgnoreChunk, nullptr, nullptr};
      if (NbdLibrary().PreadStructured(Nbd, buffer, n, offset, chunks, ReadFlags) != 0) {
        CheckChild();
        return 0;
      }
      buffer += n;
      offset += n;
      length -= n;
    }
    return 1;
  }

  // Where qemu says a range reads as zeros (NBD block status), a scan
  // skips it; sectors whose data lies past the end of a file are never
  // skipped. One answer lists the extents of up to kStatusBytes; they are
  // kept, and asked again only past their end.
  uint64_t NextData(uint64_t sector) override {
    if (!Status || Dead || sector >= Sectors) return sector;
    uint64_t found = Sectors;
    for (uint32_t asks = 0; asks < 1u << 16; ++asks) {
      if (sector < Known.Start || sector >= Known.End) {
        if (!AskStatus(sector)) return sector;
      }
      // The first extent that reaches past sector; the first of data from it.
      size_t i = 0;
      while (i < Known.List.size() && Known.List[i].End <= sector) ++i;
      for (; i < Known.List.size() && Known.List[i].Zero; ++i) {
      }
      if (i < Known.List.size()) {
        found = Known.List[i].Start > sector ? Known.List[i].Start : sector;
        break;
      }
      if (Known.End >= Sectors) break;
      sector = Known.End;
    }
    // A bad run in front of the data is not skipped.
    for (const tagSectorRun& r : BadRuns)
      if (r.First + r.Count > sector) {
        if (r.First < found) found = r.First > sector ? r.First : sector;
        break;
      }
    return found;
  }

 private:
  static constexpr uint64_t kStatusBytes = 256ull << 20;
  static constexpr int32_t kThroughQemu = -1;
  static constexpr int32_t kZeros = -2;

  // A range of the disk (bytes [Start, End)) as qemu-img map places it:
  // in a file at Offset (File, an index of Fds), or zeros.
  struct tagMapped {
    uint64_t Start = 0;
    uint64_t End = 0;
    int32_t File = kThroughQemu;
    uint64_t Offset = 0;
  };

  // The first range of Map that ends after offset.
  size_t FirstMapped(uint64_t offset) const {
    size_t low = 0, high = Map.size();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (Map[mid].End <= offset)
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  }

  // The index in Fds of a file opened for direct reads; kThroughQemu when
  // it cannot be opened.
  int32_t DirectFile(const std::string& path) {
    for (size_t i = 0; i < FdPaths.size(); ++i)
      if (FdPaths[i] == path) return static_cast<int32_t>(i);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kThroughQemu;
    Fds.push_back(fd);
    FdPaths.push_back(path);
    return static_cast<int32_t>(Fds.size() - 1);
  }
  static constexpr uint32_t kAheadWindows = 4;

  // A window asked for ahead of the reader (Cookie 0: the slot is free).
  struct tagAhead {
    std::unique_ptr<uint8_t[]> Bytes;  // kWindowBytes
    uint64_t Offset = 0;
    int64_t Cookie = 0;
  };

  // Waits for the window at offset when it was asked for ahead: 1 with it
  // copied into buffer, 0 when it was not asked for or failed.
  uint8_t TakeAhead(uint64_t offset, uint8_t* buffer) {
    for (tagAhead& a : Ahead) {
      if (!a.Cookie || a.Offset != offset) continue;
      int done = 0;
      while ((done = NbdLibrary().AioCommandCompleted(Nbd, a.Cookie)) == 0)
        if (NbdLibrary().Poll(Nbd, -1) < 0) break;
      a.Cookie = 0;
      if (done != 1) return 0;  // read again as asked, which says why
      std::memcpy(buffer, a.Bytes.get(), kWindowBytes);
      return 1;
    }
    return 0;
  }

  // Asks for the windows from offset on that no slot holds, into the free
  // slots (a window that holds data past the end of a file is left alone).
  void ReadAhead(uint64_t offset) {
    for (uint32_t k = 0; k < kAheadWindows; ++k, offset += kWindowBytes) {
      if (offset + kWindowBytes > Sectors * kDiskSourceSector) return;
      if (SectorRunsOverlap(BadRuns, offset / kDiskSourceSector, kWindowBytes / kDiskSourceSector))
        continue;
      const size_t mapped = FirstMapped(offset);
      if (mapped < Map.size() && Map[mapped].Start < offset + kWindowBytes) continue;
      uint8_t asked = 0;
      tagAhead* slot = nullptr;
      for (tagAhead& a : Ahead) {
        if (a.Cookie && a.Offset == offset) asked = 1;
        if (!a.Cookie && a.Bytes && !slot) slot = &a;
      }
      if (asked) continue;
      if (!slot) return;
      nbd_chunk_callback chunks = {IgnoreChunk, nullptr, nullptr};
      nbd_completion_callback none = {nullptr, nullptr, nullptr};
      const int64_t cookie = NbdLibrary().AioPreadStructured(Nbd, slot->Bytes.get(), kWindowBytes,
                                                             offset, chunks, none, ReadFlags);
      if (cookie <= 0) return;
      slot->Offset = offset;
      slot->Cookie = cookie;
    }
  }

  // The extents of one answer, in whole sectors (an extent that starts or
  // ends inside a sector counts that sector as data).
  struct tagStatusExtent {
    uint64_t Start = 0;
    uint64_t End = 0;
    uint8_t Zero = 0;
  };
  struct tagExtents {
    uint64_t Start = ~0ull;
    std::vector<std::pair<uint64_t, uint32_t>> List;  // length, flags
  };
  struct tagKnownStatus {
    uint64_t Start = 0;
    uint64_t End = 0;  // Start == End: nothing known
    std::vector<tagStatusExtent> List;
  };

  // Asks for the extents from sector on into Known; 0 when the server
  // cannot tell.
  uint8_t AskStatus(uint64_t sector) {
    Known = tagKnownStatus{};
    tagExtents extents;
    const uint64_t offset = sector * kDiskSourceSector;
    const uint64_t count = Bytes - offset < kStatusBytes ? Bytes - offset : kStatusBytes;
    nbd_extent_callback callback = {CollectExtents, &extents, nullptr};
    if (NbdLibrary().BlockStatus(Nbd, count, offset, callback, 0) != 0 || extents.List.empty() ||
        extents.Start != offset) {
      CheckChild();
      return 0;
    }
    uint64_t at = offset;
    for (const auto& [length, flags] : extents.List) {
      const uint8_t zero = (flags & LIBNBD_STATE_ZERO) != 0;
      tagStatusExtent e;
      e.Zero = zero;
      // A zero extent covers only its whole sectors.
      e.Start = zero ? (at + kDiskSourceSector - 1) / kDiskSourceSector : at / kDiskSourceSector;
      e.End = zero ? (at + length) / kDiskSourceSector
                   : (at + length + kDiskSourceSector - 1) / kDiskSourceSector;
      if (e.End > e.Start) Known.List.push_back(e);
      at += length;
    }
    ShowMessages();
    Known.Start = sector;
    Known.End = at / kDiskSourceSector;
    if (Known.End <= sector) {
      Known = tagKnownStatus{};
      return 0;
    }
    return 1;
  }

  // The bytes of a read are in its buffer; its pieces need nothing more.
  static int IgnoreChunk(void*, const void*, size_t, uint64_t, unsigned, int*) { return 0; }

  static int CollectExtents(void* data, const char* context, uint64_t offset, uint32_t* entries,
                            size_t count, int*) {
    if (std::strcmp(context, LIBNBD_CONTEXT_BASE_ALLOCATION) != 0) return 0;
    tagExtents& extents = *static_cast<tagExtents*>(data);
    if (extents.Start == ~0ull) extents.Start = offset;
    for (size_t i = 0; i + 1 < count; i += 2) extents.List.push_back({entries[i], entries[i + 1]});
    return 0;
  }

  uint8_t StartServer(const std::string& qemuNbd, const std::string& options,
                      std::string& errorText) {
    if (!NbdLibrary().Create) {
      errorText = "cannot open '" + Description + "': " + NbdLibrary().Error;
      return 0;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp && std::strlen(tmp) < 60 ? tmp : "/tmp";
    std::string folder = base + "/nwrecover-nbd-XXXXXX";
    if (!mkdtemp(folder.data())) {
      errorText = "cannot open '" + Description + "': cannot make a folder in " + base + ": " +
                  std::strerror(errno);
      return 0;
    }
    Folder = folder;
    Socket = folder + "/socket";
    Child = StartChild(
        qemuNbd,
        {"qemu-nbd", "--read-only", "--shared=1", "--socket=" + Socket, "--image-opts", options},
        Messages);
    if (Child < 0) {
      errorText =
          "cannot open '" + Description + "': cannot start qemu-nbd: " + std::strerror(errno);
      return 0;
    }
    fcntl(Messages, F_SETFL, fcntl(Messages, F_GETFL) | O_NONBLOCK);
    // Until the socket answers, qemu-nbd ends or a minute has passed.
    for (int waited = 0; waited < 60000; waited += 2) {
      int status = 0;
      if (waitpid(Child, &status, WNOHANG) == Child) {
        Child = -1;
        fcntl(Messages, F_SETFL, fcntl(Messages, F_GETFL) & ~O_NONBLOCK);
        errorText = "cannot open '" + Description + "': " + QemuMessage(ReadToEnd(Messages));
        return 0;
      }
      struct stat st;
      if (stat(Socket.c_str(), &st) == 0) {
        Nbd = NbdLibrary().Create();
        if (!Nbd) {
          errorText = "cannot open '" + Description + "': " + NbdLibrary().GetError();
          return 0;
        }
        NbdLibrary().AddMetaContext(Nbd, LIBNBD_CONTEXT_BASE_ALLOCATION);
        if (NbdLibrary().ConnectUnix(Nbd, Socket.c_str()) == 0) {
          RemoveSocket();
          return 1;
        }
        NbdLibrary().Close(Nbd);
        Nbd = nullptr;
      }
      SleepMilliseconds(2);
    }
    errorText = "cannot open '" + Description + "': qemu-nbd did not start within a minute";
    return 0;
  }

  void RemoveSocket() {
    if (!Socket.empty()) unlink(Socket.c_str());
    if (!Folder.empty()) rmdir(Folder.c_str());
    Socket.clear();
    Folder.clear();
  }

  // Shows what qemu-nbd said so far, each line as "'IMAGE': qemu-nbd:
  // LINE"; after kMaxQemuLines lines, one that says the rest is left out.
  // Read often, so that qemu-nbd never waits on a full pipe.
  void ShowMessages() {
    if (Messages < 0) return;
    char buffer[4096];
    for (;;) {
      ssize_t got = read(Messages, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      Pending.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = Pending.find('\n')) != std::string::npos) {
        NoteQemuLine("qemu-nbd", Pending.substr(0, end));
        Pending.erase(0, end + 1);
      }
      // A line without its end is shown in pieces.
      if (Pending.size() >= kMaxPending) {
        NoteQemuLine("qemu-nbd", Pending);
        Pending.clear();
      }
    }
  }

  // One line that qemu-nbd or qemu-img said (program), named as theirs.
  void NoteQemuLine(const char* program, std::string line) {
    const std::string prefix = std::string(program) + ": ";
    if (line.starts_with(prefix)) line.erase(0, prefix.size());
    if (line.empty() || QemuLines > kMaxQemuLines) return;
    if (++QemuLines > kMaxQemuLines)
      DiskSourceNote("'" + Description + "': qemu said more; the rest is left out");
    else
      DiskSourceNote("'" + Description + "': " + prefix + line);
  }

  // qemu-nbd ended with status: every later read fails.
  void NoteDeath(int status) {
    Child = -1;
    Dead = 1;
    ShowMessages();
    DiskSourceNote("'" + Description + "': qemu-nbd, which reads it, stopped (" + ChildEnd(status) +
                   "): every sector not read before reads as failed");
  }

  // After a failed read: when qemu-nbd has gone, every later read fails.
  void CheckChild() {
    ShowMessages();
    int status = 0;
    uint8_t ended = Child > 0 && waitpid(Child, &status, WNOHANG) == Child;
    if (!ended && NbdLibrary().AioIsDead(Nbd) != 1) return;
    // A lost connection: the child's end is known in a moment.
    for (int i = 0; !ended && Child > 0 && i < 200; ++i) {
      SleepMilliseconds(5);
      ended = waitpid(Child, &status, WNOHANG) == Child;
    }
    if (ended) {
      NoteDeath(status);
      return;
    }
    Dead = 1;
    const std::string how = "its connection was lost";
    DiskSourceNote("'" + Description + "': qemu-nbd, which reads it, stopped (" + how +
                   "): every sector not read before reads as failed");
  }

  // Runs qemu-img with arguments: 1 with its output in out, or 0 with
  // errorText giving what it said.
  uint8_t RunQemuImg(const std::string& qemuImg, const std::vector<std::string>& arguments,
                     std::string& out, std::string& errorText) {
    int messages = -1, output = -1;
    const pid_t pid = StartChild(qemuImg, arguments, messages, &output);
    if (pid < 0) {
      errorText = "cannot start qemu-img: " + std::string(std::strerror(errno));
      return 0;
    }
    out = ReadToEnd(output);
    const std::string said = ReadToEnd(messages);
    close(output);
    close(messages);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // Warnings of a run that went well.
      size_t from = 0;
      while (from < said.size()) {
        size_t end = said.find('\n', from);
        if (end == std::string::npos) end = said.size();
        NoteQemuLine("qemu-img", said.substr(from, end - from));
        from = end + 1;
      }
      return 1;
    }
    errorText = QemuMessage(said);
    return 0;
  }

  // Marks bad the sectors of [start, start + length) of the disk whose
  // data lies at mapped in a file of size bytes and past its end.
  void MarkPastTheEnd(uint64_t start, uint64_t length, uint64_t mapped, uint64_t size) {
    if (length == 0 || (mapped <= size && length <= size - mapped)) return;
    const uint64_t firstBad = start + (mapped < size ? size - mapped : 0);
    const uint64_t first = firstBad / kDiskSourceSector;
    const uint64_t last = (start + length + kDiskSourceSector - 1) / kDiskSourceSector;
    BadRuns.push_back({first, last - first});
  }

  // The sectors whose data qemu-img map places past the end of its file,
  // and those of the tables a file's format keeps past it, into BadRuns.
  // (qemu reports the data past the end of a file as zeros, so a cut file
  // shows as extents of data that read as zeros, placed at its end.) Its
  // JSON gives one extent a line: { "start": N, "length": N, "depth": N,
  // "data": B, "offset": N} (no offset where qemu does not place the data,
  // and only those of data true are read from the file there); the
  // depth is the file's place in the chain, the offset is in that file,
  // or, for a VMDK descriptor, in the extent the start falls in.
  uint8_t FindDataPastTheEnd(const std::string& qemuImg, const std::string& options,
                             const std::vector<tagQemuLayer>& chain, std::string& errorText) {
    std::string map;
    if (!RunQemuImg(qemuImg, {"qemu-img", "map", "--output=json", "--image-opts", options}, map,
                    errorText)) {
      errorText = "cannot open '" + Description + "': " + errorText;
      return 0;
    }
    struct tagExtentFile {
      uint64_t End = 0;  // in bytes of the disk of its layer
      std::string Path;
      uint64_t Size = 0;
    };
    std::vector<std::vector<tagExtentFile>> files(chain.size());
    for (size_t d = 0; d < chain.size(); ++d) {
      std::string descriptor, ignored;
      if (!std::strcmp(chain[d].Format, "vmdk") &&
          ReadHead(chain[d].Path, 0, 21) == "# Disk DescriptorFile" &&
          ReadVmdkDescriptor(chain[d].Path, descriptor, ignored)) {
        // Extent lines: ACCESS SECTORS TYPE "FILE" [OFFSET].
        uint64_t end = 0;
        size_t from = 0;
        while (from < descriptor.size()) {
          size_t eol = descriptor.find('\n', from);
          if (eol == std::string::npos) eol = descriptor.size();
          const std::string line = descriptor.substr(from, eol - from);
          from = eol + 1;
          if (!line.starts_with("RW ") && !line.starts_with("RDONLY ") &&
              !line.starts_with("NOACCESS "))
            continue;
          const size_t open = line.find('"'), close = line.rfind('"');
          if (open == std::string::npos || close <= open) continue;
          end += std::strtoull(line.c_str() + line.find(' '), nullptr, 10) * kDiskSourceSector;
          std::string name = line.substr(open + 1, close - open - 1);
          if (!name.starts_with("/")) name = FolderOf(chain[d].Path) + "/" + name;
          files[d].push_back({end, name, FileSize(name)});
        }
      }
      if (files[d].empty()) files[d].push_back({~0ull, chain[d].Path, FileSize(chain[d].Path)});
      if (d > 0) Others.push_back(chain[d].Path);
      for (const tagExtentFile& f : files[d])
        if (f.Path != chain[d].Path) Others.push_back(f.Path);
    }
    auto field = [](const std::string& line, const char* name, uint64_t& value) {
      const size_t at = line.find(std::string("\"") + name + "\": ");
      if (at == std::string::npos) return 0;
      value = std::strtoull(line.c_str() + at + std::strlen(name) + 4, nullptr, 10);
      return 1;
    };
    size_t from = 0;
    while (from < map.size()) {
      size_t end = map.find('\n', from);
      if (end == std::string::npos) end = map.size();
      const std::string line = map.substr(from, end - from);
      from = end + 1;
      uint64_t start = 0, length = 0, depth = 0, offset = 0;
      if (!field(line, "start", start) || !field(line, "length", length) || length == 0) continue;
      const uint8_t data = line.find("\"data\": true") != std::string::npos;
      const uint8_t zero = line.find("\"zero\": true") != std::string::npos;
      tagMapped m;
      m.Start = start;
      m.End = start + length;
      if (field(line, "depth", depth) && field(line, "offset", offset) && depth < chain.size() &&
          data) {
        uint64_t extentStart = 0;
        for (const tagExtentFile& f : files[depth]) {
          if (start < f.End) {
            MarkPastTheEnd(start, length, offset, f.Size);
            // Data that lies whole in one file is read from it.
            if (!zero && m.End <= f.End && start >= extentStart && offset <= f.Size &&
                length <= f.Size - offset) {
              m.File = DirectFile(f.Path);
              m.Offset = offset;
            }
            break;
          }
          extentStart = f.End;
        }
      }
      if (zero) m.File = kZeros;
      if (!Map.empty() && Map.back().End > m.Start) Map.clear();  // not in order: none kept
      if (m.File != kThroughQemu) Map.push_back(m);
    }
    for (const tagQemuLayer& layer : chain) {
      uint8_t ok = 1;
      if (!std::strcmp(layer.Format, "qcow2") || !std::strcmp(layer.Format, "qcow"))
        ok = FindQcowTablesPastEnd(layer.Path);
      if (!std::strcmp(layer.Format, "vhdx") && chain.size() == 1) {
        ok = FindVhdxBlocksPastEnd(layer.Path);
        MapVhdxBlocks();
      }
      if (!ok) {
        errorText = "out of memory";
        return 0;
      }
    }
    // Nothing past the disk's end.
    const uint64_t sectors = Bytes / kDiskSourceSector;
    for (tagSectorRun& r : BadRuns) {
      if (r.First >= sectors)
        r.Count = 0;
      else if (r.Count > sectors - r.First)
        r.Count = sectors - r.First;
    }
    MergeSectorRuns(BadRuns);
    if (!BadRuns.empty()) {
      uint64_t bad = 0;
      for (const tagSectorRun& r : BadRuns) bad += r.Count;
      DiskSourceNote("'" + Description + "' is cut short: " + std::to_string(bad) +
                     " sector(s) of its data lie past the end of a file and read as failed");
    }
    return 1;
  }

  // The disk sectors of a VHDX file whose blocks lie past its end, or
  // whose entries of the block table do (qemu does not place a VHDX's
  // data for qemu-img map). The region table and the metadata table
  // (ReadVhdxTables) give the block table, the block size, the disk's
  // size and its logical sector size. Entries of 8 bytes: state in bits
  // 0-2 (6 present, 7 partly present), the block's offset in MiB from bit
  // 20; after every chunk ratio of blocks comes one entry of a sector
  // bitmap. 0 only when memory ran out.
  uint8_t FindVhdxBlocksPastEnd(const std::string& path) {
    constexpr uint64_t kTableBytes = 64 * 1024;
    const uint64_t fileSize = FileSize(path);
    tagVhdxTables tables;
    if (!ReadVhdxTables(path, tables)) return 1;
    const uint64_t bat = tables.Bat, batBytes = tables.BatBytes, diskBytes = tables.DiskBytes;
    const uint64_t blockBytes = tables.BlockBytes, sectorBytes = tables.SectorBytes;
    // What qemu refuses is left to it.
    if (blockBytes < (1u << 20) || blockBytes > (256u << 20) || (blockBytes & (blockBytes - 1)) ||
        (sectorBytes != 512 && sectorBytes != 4096) || diskBytes == 0 || bat == 0)
      return 1;
    const uint64_t chunkRatio = (uint64_t{1} << 23) * sectorBytes / blockBytes;
    const uint64_t blocks = diskBytes / blockBytes + (diskBytes % blockBytes != 0);
    const uint64_t sectorsPerBlock = blockBytes / kDiskSourceSector;
    std::unique_ptr<uint8_t[]> entry(HeapNewArray<uint8_t>(kTableBytes));
    if (!entry) return 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    // The table is read 64 KiB at a time; what lies past the file's end is
    // missing.
    for (uint64_t b = 0, chunkStart = ~0ull; b < blocks; ++b) {
      const uint64_t index = b + b / chunkRatio;
      const uint64_t at = index * 8;
      if (at + 8 > batBytes) break;
      const uint64_t chunk = at / kTableBytes;
      if (chunk != chunkStart) {
        chunkStart = chunk;
        std::memset(entry.get(), 0, kTableBytes);
        const uint64_t from = bat + chunk * kTableBytes;
        const uint64_t want = fileSize > from ? fileSize - from : 0;
        // A piece of the table that cannot be read marks nothing here: qemu's
        // reads of the blocks it places fail as well.
        if (want > 0)
          (void)PreadAll(fd, entry.get(), want < kTableBytes ? want : kTableBytes, from);
      }
      if (bat + at + 8 > fileSize) {
        BadRuns.push_back({b * sectorsPerBlock, (blocks - b) * sectorsPerBlock});
        break;
      }
      const uint64_t value = ReadLE64(entry.get() + at % kTableBytes);
      const uint32_t state = value & 7;
      if (state != 6 && state != 7) continue;
      const uint64_t offset = (value >> 20) << 20;
      MarkPastTheEnd(b * blockBytes, blockBytes, offset, fileSize);
      // qemu-img map does not place a VHDX's blocks: a block held whole
      // in the file is read from it (a disk with a parent is not read here).
      if (state == 6 && offset <= fileSize && blockBytes <= fileSize - offset) {
        tagMapped m;
        m.Start = b * blockBytes;
        m.End = m.Start + blockBytes < diskBytes ? m.Start + blockBytes : diskBytes;
        m.File = DirectFile(path);
        m.Offset = offset;
        if (m.File != kThroughQemu) Blocks.push_back(m);
      }
    }
    close(fd);
    return 1;
  }

  // Adds the VHDX blocks read from the file to Map where qemu-img map
  // left those ranges to qemu-nbd; when any overlaps a range of Map, none.
  void MapVhdxBlocks() {
    if (Blocks.empty()) return;
    std::vector<tagMapped> joined;
    joined.reserve(Map.size() + Blocks.size());
    size_t i = 0, j = 0;
    while (i < Map.size() || j < Blocks.size()) {
      const uint8_t fromMap =
          j >= Blocks.size() || (i < Map.size() && Map[i].Start < Blocks[j].Start);
      const tagMapped& next = fromMap ? Map[i++] : Blocks[j++];
      if (!joined.empty() && joined.back().End > next.Start) {
        Blocks.clear();
        return;
      }
      joined.push_back(next);
    }
    Map.swap(joined);
    Blocks.clear();
  }

  // The disk sectors of a qcow or qcow2 file whose cluster tables (or
  // compressed clusters, which qemu-img map does not place) lie past the
  // end of the file: qemu would read them as tables of nothing but holes.
  // Header fields (big-endian): 4 version, 24 disk size, 40 L1 offset; in
  // qcow2 20 cluster bits, 36 L1 entries, 72 incompatible features
  // (version 3: bit 1 an external data file, bit 4 extended L2 entries of
  // 16 bytes); in qcow 32 cluster bits, 33 L2 bits. An L1 entry gives its
  // L2 table (qcow2: bits 9-55); an L2 entry's bit 62 (qcow: 63) marks a
  // compressed cluster, its offset in the bits below 62 - (cluster bits -
  // 8) (qcow: 63 - cluster bits). 0 only when memory ran out.
  uint8_t FindQcowTablesPastEnd(const std::string& path) {
    uint8_t h[80] = {};
    const std::string head = ReadHead(path, 0, sizeof h);
    std::memcpy(h, head.data(), head.size());
    const uint64_t fileSize = FileSize(path);
    const uint32_t version = ReadBE32(h + 4);
    const uint64_t diskSize = ReadBE64(h + 24);
    const uint64_t l1Offset = ReadBE64(h + 40);
    const uint64_t features = version == 3 ? ReadBE64(h + 72) : 0;
    const uint32_t clusterBits = version == 1 ? h[32] : ReadBE32(h + 20);
    if (clusterBits < 9 || clusterBits > 21 || (features & 0x2)) return 1;
    const uint64_t cluster = 1ull << clusterBits;
    uint64_t l2Bytes = cluster, entryBytes = (features & 0x10) ? 16 : 8;
    uint64_t l1Mask = 0x00fffffffffffe00ull, compressed = 1ull << 62;
    uint64_t compressedMask = (1ull << (62 - (clusterBits - 8))) - 1;
    if (version == 1) {
      if (h[33] < 6 || h[33] > 16) return 1;
      l2Bytes = 8ull << h[33];
      l1Mask = ~0ull >> 1;
      compressed = 1ull << 63;
      compressedMask = (1ull << (63 - clusterBits)) - 1;
    }
    const uint64_t sectorsPerCluster = cluster / kDiskSourceSector;
    const uint64_t l2Entries = l2Bytes / entryBytes;
    const uint64_t clusters = diskSize / cluster + (diskSize % cluster != 0);
    auto markBad = [&](uint64_t first, uint64_t count) {
      if (first >= clusters) return;
      if (count > clusters - first) count = clusters - first;
      BadRuns.push_back({first * sectorsPerCluster, count * sectorsPerCluster});
    };
    const uint64_t l1Needed = clusters / l2Entries + 1;
    const uint64_t l1Entries = version == 1 ? l1Needed : ReadBE32(h + 36);
    const uint64_t l1Used = l1Entries < l1Needed ? l1Entries : l1Needed;
    // The entries past the end of the file map nothing qemu can read.
    const uint64_t l1Held = l1Offset >= fileSize ? 0 : (fileSize - l1Offset) / 8;
    const uint64_t l1Read = l1Used < l1Held ? l1Used : l1Held;
    if (l1Read < l1Used) markBad(l1Read * l2Entries, (l1Used - l1Read) * l2Entries);
    if (l1Read == 0) return 1;
    std::unique_ptr<uint8_t[]> l1(HeapNewArray<uint8_t>(l1Read * 8));
    std::unique_ptr<uint8_t[]> l2(HeapNewArray<uint8_t>(l2Bytes));
    if (!l1 || !l2) return 0;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    if (!PreadAll(fd, l1.get(), l1Read * 8, l1Offset)) {
      markBad(0, clusters);
      close(fd);
      return 1;
    }
    for (uint64_t i = 0; i < l1Read && i * l2Entries < clusters; ++i) {
      const uint64_t table = ReadBE64(l1.get() + i * 8) & l1Mask;
      if (table == 0) continue;
      if (table > fileSize || l2Bytes > fileSize - table ||
          !PreadAll(fd, l2.get(), l2Bytes, table)) {
        markBad(i * l2Entries, l2Entries);
        continue;
      }
      for (uint64_t j = 0; j < l2Entries; ++j) {
        const uint64_t entry = ReadBE64(l2.get() + j * entryBytes);
        if (!(entry & compressed)) continue;
        // qcow2 counts the sectors the compressed bytes reach into above
        // the offset (a file may end inside the last), qcow their length.
        const uint64_t offset = entry & compressedMask;
        uint64_t end = offset + ((entry >> (63 - clusterBits)) & (cluster - 1));
        if (version != 1) {
          const uint64_t sectors = ((entry & (compressed - 1)) >> (62 - (clusterBits - 8))) + 1;
          end = (offset & ~uint64_t{511}) + sectors * 512;
        }
        if (end > (version == 1 ? fileSize : (fileSize + 511) / 512 * 512))
          markBad(i * l2Entries + j, 1);
      }
    }
    close(fd);
    return 1;
  }

  nbd_handle* Nbd = nullptr;
  pid_t Child = -1;
  int Messages = -1;    // the reading end of qemu-nbd's stdout and stderr
  std::string Pending;  // what qemu-nbd said after its last whole line
  uint32_t QemuLines = 0;
  static constexpr size_t kMaxPending = 4096;
  static constexpr uint32_t kMaxQemuLines = 20;
  std::string Folder, Socket;
  uint64_t Bytes = 0;
  uint8_t Dead = 0;    // qemu-nbd has gone: every read fails
  uint8_t Status = 0;  // the server answers block status
  uint32_t ReadFlags = 0;
  std::vector<tagSectorRun> BadRuns;  // data past the end of a file, sorted
  std::vector<std::string> Others;    // backing files, parents and extents read
  tagKnownStatus Known;               // the extents of the last answer of block status
  std::vector<tagMapped> Map;         // sorted, apart
  std::vector<tagMapped> Blocks;      // a VHDX's blocks, while Map is made
  std::vector<int> Fds;               // the files read directly
  std::vector<std::unique_ptr<MappedFile>> Mappings;  // of Fds, or null
  std::vector<std::string> FdPaths;
  tagAhead Ahead[kAheadWindows];
  uint64_t NextWindow = ~0ull;  // where a window that follows the last one starts
};

uint8_t OpenQemuDisk(const std::string& path, uint8_t kind, std::unique_ptr<DiskSource>& source,
                     std::string& errorText) {
  std::unique_ptr<QemuDiskSource> qemu(HeapNew<QemuDiskSource>());
  if (!qemu) {
    errorText = "out of memory";
    return 0;
  }
  if (!qemu->Open(path, kind, errorText)) return 0;
  source = std::move(qemu);
  return 1;
}

}  // namespace

uint8_t OpenVmdkDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                     std::string& errorText) {
  return OpenQemuDisk(path, kDiskSourceVmdk, source, errorText);
}

uint8_t OpenQcowDisk(const std::string& path, uint8_t, std::unique_ptr<DiskSource>& source,
                     std::string& errorText) {
  return OpenQemuDisk(path, kDiskSourceQcow, source, errorText);
}

uint8_t OpenVhdDisk(const std::string& path, uint8_t writable, std::unique_ptr<DiskSource>& source,
                    std::string& errorText) {
  // qemu reads a differencing VHD as if it had no parent, and refuses a
  // differencing VHDX: those are read through their parents here.
  tagQemuHeader header;
  if (ReadQemuHeader(path, kDiskSourceVhd, header, errorText) && header.Differencing)
    return !std::strcmp(header.Format, "vhdx")
               ? OpenDifferencingVhdDisk(path, writable, source, errorText)
               : OpenVhdWithParents(path, writable, source, errorText);
  return OpenQemuDisk(path, kDiskSourceVhd, source, errorText);
}
