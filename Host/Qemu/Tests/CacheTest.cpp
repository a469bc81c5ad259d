// What fast boots and warm runs keep between runs: a change to anything that
// shapes the kept thing gives another key, and the per-boot paths do not; an
// entry is switched whole, under the cache's lock, and what a failed or
// dead run left is removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <future>
#include <thread>

#include "Cache.h"
#include "QemuLine.h"
#include "Resources.h"

namespace velmora::qemu {
namespace {

// A folder of its own for each test, removed after it.
// A variable store as the checks read one: 64 bytes, a firmware volume's
// signature at byte 40, Tag at the start.
std::string fakeStore(const std::string &tag) {
  std::string store = tag.substr(0, 40);
  store.resize(40, '.');
  return store + "_FVH" + std::string(20, '.');
}

class CacheFiles : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("velmora-saved-machines-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The firmware's own store, which a saved machine's must stand for.
  std::filesystem::path packaged() { return write("packaged-vars.fd", fakeStore("packaged")); }

  std::filesystem::path write(const std::string &name, const std::string &contents) {
    const std::filesystem::path file = folder_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

  std::filesystem::path folder_;
};

TEST(Fingerprint, DiffersForEveryDifferentInputAndIsStable) {
  const auto of = [](std::vector<std::string> pieces) {
    Fingerprint print;
    for (const std::string &piece : pieces) {
      print.add(piece);
    }
    return print.hex();
  };
  const std::vector<std::vector<std::string>> inputs = {
      {},
      {""},
      {"", ""},
      {"ab", "c"},
      {"a", "bc"},
      {"abc"},
      {"c", "ab"},
      {std::string(8, 'x')},
      {std::string(9, 'x')},
      {std::string(8, 'x') + '\0'},
      {std::string(1 << 20, 'x')},
      {std::string(1 << 20, 'x') + "y"},
  };
  for (std::size_t one = 0; one < inputs.size(); ++one) {
    EXPECT_EQ(of(inputs[one]), of(inputs[one]));
    EXPECT_EQ(of(inputs[one]).size(), 16u);
    for (std::size_t other = one + 1; other < inputs.size(); ++other) {
      EXPECT_NE(of(inputs[one]), of(inputs[other])) << "inputs " << one << " and " << other;
    }
  }
  // A list counts as its pieces and their number.
  EXPECT_NE(Fingerprint().add(std::vector<std::string>{"a", "b"}).hex(),
            Fingerprint().add(std::vector<std::string>{"ab"}).hex());
}

TEST_F(CacheFiles, AFileCountsByItsContentsNotItsName) {
  const std::string big(3 << 20, 'f');
  const auto print = [](const std::filesystem::path &file) {
    return Fingerprint().addFile(file).hex();
  };
  EXPECT_EQ(print(write("a.fd", big)), print(write("b.fd", big)));
  EXPECT_NE(print(write("a.fd", big)), print(write("c.fd", big + "g")));
  std::string changedLate = big;
  changedLate[changedLate.size() - 1] = 'g';
  EXPECT_NE(print(write("a.fd", big)), print(write("d.fd", changedLate)));
  EXPECT_NE(print(write("e.fd", "")), Fingerprint().hex());
  EXPECT_THROW(Fingerprint().addFile(folder_ / "missing.fd"), std::runtime_error);
}

TEST_F(CacheFiles, AFilesFingerprintIsWorkedOutOncePerVersion) {
  const FileFingerprints prints(folder_ / "memo");
  const std::filesystem::path file = write("code.fd", std::string(1 << 20, 'c'));
  const std::string first = prints.of(file);
  EXPECT_EQ(first, Fingerprint().addFile(file).hex());
  EXPECT_EQ(prints.of(file), first);
  // The memo is what answers for a version it has: a wrong entry shows.
  std::string memo;
  std::getline(std::ifstream(folder_ / "memo"), memo);
  ASSERT_EQ(memo.substr(memo.size() - 16), first);
  std::ofstream(folder_ / "memo") << memo.substr(0, memo.size() - 16) << "0123456789abcdef\n";
  EXPECT_EQ(prints.of(file), "0123456789abcdef");
  // Written again, the file is another version, read afresh.
  write("code.fd", std::string(1 << 20, 'e'));
  EXPECT_EQ(prints.of(file), Fingerprint().addFile(file).hex());
  EXPECT_NE(prints.of(file), first);
  EXPECT_THROW(prints.of(folder_ / "missing.fd"), std::runtime_error);
}

TEST(MachineLineShape, HoldsTheMachineButNoneOfTheBootsOwnPaths) {
  const Machine &machine = machineFor(Architecture::X64);
  const MachineSetup one = {.firmwareCode = "/usr/share/OVMF/OVMF_CODE_4M.fd",
                            .variables = "/tmp/velmora-qemu.a/vars.fd",
                            .drive = "/tmp/velmora-qemu.a/fat",
                            .qmpSocket = "/tmp/velmora-qemu.a/qmp.sock",
                            .graphics = true,
                            .fast = true,
                            .tpmSocket = "/tmp/velmora-qemu.a/tpm.sock",
                            .incoming = "exec:cat '/cache/saved-X64/machine'"};
  MachineSetup other = one;
  other.variables = "/tmp/velmora-qemu.b/vars.fd";
  other.drive = "/tmp/velmora-qemu.b/fat";
  other.qmpSocket = "/tmp/velmora-qemu.b/qmp.sock";
  other.tpmSocket = "/tmp/velmora-qemu.b/tpm.sock";
  other.incoming = "exec:cat '/elsewhere/machine'";
  EXPECT_EQ(machineLineShape(machine, one), machineLineShape(machine, other));

  struct Change {
    const char *what;
    void (*change)(MachineSetup &);
  };
  const Change changes[] = {
      {"no graphics", [](MachineSetup &s) { s.graphics = false; }},
      {"not fast", [](MachineSetup &s) { s.fast = false; }},
      {"no TPM", [](MachineSetup &s) { s.tpmSocket.clear(); }},
      {"no drive", [](MachineSetup &s) { s.drive.clear(); }},
      {"not restored", [](MachineSetup &s) { s.incoming.clear(); }},
  };
  for (const Change &c : changes) {
    MachineSetup changed = one;
    c.change(changed);
    EXPECT_NE(machineLineShape(machine, changed), machineLineShape(machine, one)) << c.what;
  }
  EXPECT_NE(machineLineShape(machineFor(Architecture::IA32), one),
            machineLineShape(machine, one));
}

TEST_F(CacheFiles, ASavedMachineIsValidOnlyWholeAndUnderItsKey) {
  const SavedMachineFiles files = savedMachineIn(folder_ / "saved-IA32");
  EXPECT_EQ(files.folder, folder_ / "saved-IA32");
  using Kind = SavedMachineCheck::Kind;
  const std::string key = "0123456789abcdef";
  const std::string store = fakeStore("saved");
  struct Case {
    const char *what;
    std::optional<std::string> key;       // none: no key file
    std::optional<std::string> state;     // none: no state
    std::optional<std::string> variables; // none: no store
    SavedMachineCheck check;
  };
  const Case cases[] = {
      {"whole", savedMachineKeyFile(key, 5), "state", store, {Kind::Whole}},
      {"another key", savedMachineKeyFile("fedcba9876543210", 5), "state", store,
       {Kind::OtherKey}},
      {"a key cut short", "0123456789abcde", "state", store, {Kind::OtherKey}},
      {"no key", std::nullopt, "state", store, {Kind::OtherKey}},
      {"no state", savedMachineKeyFile(key, 5), std::nullopt, store,
       {Kind::Damaged, "its state is gone"}},
      {"an empty state", savedMachineKeyFile(key, 0), "", store,
       {Kind::Damaged, "its state is empty"}},
      {"a state cut short", savedMachineKeyFile(key, 5), "sta", store,
       {Kind::Damaged, "its state is 3 bytes, not the 5 its save wrote"}},
      {"a state of an older save, its size unrecorded", key + "\n", "state", store,
       {Kind::Damaged, "its state is 5 bytes, not the (unrecorded) its save wrote"}},
      {"no store", savedMachineKeyFile(key, 5), "state", std::nullopt,
       {Kind::Damaged, "its vars.fd is gone"}},
      {"a zero-byte store", savedMachineKeyFile(key, 5), "state", "",
       {Kind::Damaged, "its vars.fd is 0 bytes, not a whole variable store"}},
      {"a store cut short", savedMachineKeyFile(key, 5), "state", store.substr(0, 50),
       {Kind::Damaged, "its vars.fd is 50 bytes, not a whole variable store"}},
      {"a store of the right size, not a volume", savedMachineKeyFile(key, 5), "state",
       std::string(64, '\0'),
       {Kind::Damaged, "its vars.fd is 64 bytes, not a whole variable store"}},
  };
  const std::filesystem::path firmwareStore = packaged();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(files.folder);
    std::filesystem::create_directories(files.folder);
    if (c.key) {
      std::ofstream(files.key) << *c.key;
    }
    if (c.state) {
      std::ofstream(files.state) << *c.state;
    }
    if (c.variables) {
      std::ofstream(files.variables, std::ios::binary) << *c.variables;
    }
    const SavedMachineCheck check = checkSavedMachine(files, key, firmwareStore);
    EXPECT_EQ(check.kind, c.check.kind);
    EXPECT_EQ(check.why, c.check.why);
  }
}

// cp -a over a file keeps its device, inode, size and modification time (and
// packaged firmware files share one): the change time still tells it.
TEST_F(CacheFiles, ACopyOverAFileKeepingItsSizeAndTimesIsAnotherVersion) {
  const FileFingerprints prints(folder_ / "memo");
  const std::filesystem::path file = write("vars.fd", std::string(4096, 'a'));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const std::string first = prints.of(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::fstream over(file, std::ios::in | std::ios::out | std::ios::binary);
    over << "b";
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_NE(prints.of(file), first);
  EXPECT_EQ(prints.of(file), Fingerprint().addFile(file).hex());
}

TEST_F(CacheFiles, TheMemoStartsOverOnceItIsLarge) {
  write("memo", std::string(FileFingerprints::kMemoLimit + 1, 'x'));
  const FileFingerprints prints(folder_ / "memo");
  const std::filesystem::path file = write("code.fd", "code");
  EXPECT_EQ(prints.of(file), Fingerprint().addFile(file).hex());
  EXPECT_LT(std::filesystem::file_size(folder_ / "memo"), 200u);
}

// Fills a new saved-machine entry of the machine with Key, and puts it in use.
void saveEntry(const CacheFolder &cache, const Machine &machine, const std::string &key) {
  NewEntry entry(cache, machine);
  const SavedMachineFiles files = entry.files();
  writeFile(files.state, "state of " + key);
  writeFile(files.variables, fakeStore("vars of " + key));
  writeFile(files.key, savedMachineKeyFile(key, ("state of " + key).size()));
  writeFile(files.program, "program\n");
  entry.publish();
}

std::string contents(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A run reading the saved machine, while another's save switches it: the
// reader sees one entry whole (its key and its state), never a mix, and the
// entry it reads stays until it lets the lock go.
TEST_F(CacheFiles, ARestoreNeverReadsAnotherRunsHalf) {
  const CacheFolder cache(folder_ / "cache");
  const Machine &machine = machineFor(Architecture::IA32);
  saveEntry(cache, machine, "aaaaaaaaaaaaaaaa");
  std::future<void> saving;
  {
    const CacheLock reading(cache, CacheLock::Kind::Shared);
    const std::optional<SavedMachineFiles> saved = cache.savedMachine(machine);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(savedMachineValid(*saved, "aaaaaaaaaaaaaaaa", packaged()));
    // The other run saves meanwhile: it fills its entry at once, and waits
    // to put it in use.
    saving = std::async(std::launch::async,
                        [&] { saveEntry(cache, machine, "bbbbbbbbbbbbbbbb"); });
    EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(contents(saved->state), "state of aaaaaaaaaaaaaaaa");
    EXPECT_EQ(contents(saved->variables), fakeStore("vars of aaaaaaaaaaaaaaaa"));
  }
  saving.get();
  const std::optional<SavedMachineFiles> now = cache.savedMachine(machine);
  ASSERT_TRUE(now);
  EXPECT_TRUE(savedMachineValid(*now, "bbbbbbbbbbbbbbbb", packaged()));
  EXPECT_EQ(contents(now->state), "state of bbbbbbbbbbbbbbbb");
  // The replaced entry is gone, and only the one in use is left.
  int entries = 0;
  for (const auto &file : std::filesystem::directory_iterator(cache.path())) {
    entries += file.path().filename().string().rfind("saved-IA32.", 0) == 0;
  }
  EXPECT_EQ(entries, 1);
}

// A save that fails half way (a full disk, an interrupt, a QEMU that gives
// up) leaves nothing behind.
TEST_F(CacheFiles, AFailedSaveRemovesWhatItMade) {
  const CacheFolder cache(folder_ / "cache");
  const Machine &machine = machineFor(Architecture::X64);
  saveEntry(cache, machine, "aaaaaaaaaaaaaaaa");
  const auto before = [&] {
    std::vector<std::string> names;
    for (const auto &file : std::filesystem::directory_iterator(cache.path())) {
      names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }();
  EXPECT_THROW(
      {
        NewEntry entry(cache, machine);
        writeFile(entry.files().state, std::string(1 << 16, 's'));
        // The writer fails, as a full disk does.
        writeFile("/dev/full", "vars");
        entry.publish();
      },
      std::system_error);
  std::vector<std::string> after;
  for (const auto &file : std::filesystem::directory_iterator(cache.path())) {
    after.push_back(file.path().filename().string());
  }
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(savedMachineValid(*cache.savedMachine(machine), "aaaaaaaaaaaaaaaa", packaged()));
}

TEST(Resources, AFullDiskIsNamedAsSuch) {
  try {
    writeFile("/dev/full", "bytes");
    FAIL() << "no error";
  } catch (const std::system_error &error) {
    EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
        << error.what();
  }
}

// What is left in the folder after a prune: entries in use and whatever a
// live run is making stay; the rest goes.
TEST_F(CacheFiles, APruneRemovesWhatNothingUses) {
  const CacheFolder cache(folder_ / "cache");
  const Machine &machine = machineFor(Architecture::IA32);
  saveEntry(cache, machine, "aaaaaaaaaaaaaaaa");
  const std::string inUse = cache.savedMachine(machine)->folder.filename().string();
  pid_t dead = ::fork();
  if (dead == 0) {
    ::_exit(0);
  }
  ::waitpid(dead, nullptr, 0);
  const std::string live = std::to_string(::getpid());
  const std::string gone = std::to_string(dead);
  struct Case {
    std::string name;
    bool folder;
    bool kept;
  };
  const std::vector<Case> cases = {
      {inUse, true, true},
      {"saved-IA32.1-7", true, false},           // replaced, not in use
      {"saved-IA32.new-" + live + "-9", true, true},  // being made by a live run
      {"saved-IA32.new-" + gone + "-0", true, false}, // its run is gone
      {"saved-X64.new-" + gone, true, false},         // an older layout's half-made one
      {"saved-X64", true, false},                     // an older layout's folder
      {"vars-0123456789abcdef.fd", false, false},     // an older layout's template
      {"vars-0123456789abcdef.fd.lock", false, false},
      {"vars-IA32-0123456789abcdef.fd.new-" + gone, false, false},
      {"vars-IA32-0123456789abcdef.fd.new-" + live, false, true},
      {"vars-IA32-0123456789abcdef.fd", false, true},
      {"fingerprints", false, true},
  };
  for (const Case &c : cases) {
    const std::filesystem::path path = cache.path() / c.name;
    if (c.folder) {
      std::filesystem::create_directories(path);
    } else if (!std::filesystem::exists(path)) {
      writeFile(path, "x");
    }
  }
  {
    const CacheLock lock(cache, CacheLock::Kind::Exclusive);
    cache.prune();
  }
  for (const Case &c : cases) {
    EXPECT_EQ(std::filesystem::exists(cache.path() / c.name), c.kept) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(cache.path() / "saved-IA32"));
}

// A store template renamed into place only once whole; one cut short is
// not used.
TEST_F(CacheFiles, AStoreTemplateIsUsedOnlyWhole) {
  std::string store(540672, '\xff');
  store.replace(40, 4, "_FVH");
  const std::filesystem::path packaged = write("packaged.fd", store);
  struct Case {
    const char *what;
    std::string contents;
    bool whole;
  };
  const Case cases[] = {
      {"as large and a firmware volume", store, true},
      {"cut short by a full disk", store.substr(0, 65536), false},
      {"a thousand bytes", store.substr(0, 1000), false},
      {"empty", "", false},
      {"as large but never written", std::string(store.size(), '\0'), false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(storeTemplateWhole(write("template.fd", c.contents), packaged), c.whole) << c.what;
  }
  EXPECT_FALSE(storeTemplateWhole(folder_ / "missing.fd", packaged));
}

TEST_F(CacheFiles, TheStoreTemplateIsKeptPerMachineAndKey) {
  const CacheFolder cache(folder_ / "cache");
  const Machine &machine = machineFor(Architecture::IA32);
  const std::filesystem::path old = cache.storeTemplate(machine, "aaaaaaaaaaaaaaaa");
  const std::filesystem::path other = cache.storeTemplate(machineFor(Architecture::X64), "aaaaaaaaaaaaaaaa");
  writeFile(old, "old");
  writeFile(other, "other machine");
  const std::filesystem::path made = write("made.fd", "new");
  const std::filesystem::path current = cache.storeTemplate(machine, "bbbbbbbbbbbbbbbb");
  cache.publishStoreTemplate(made, current, machine);
  EXPECT_EQ(contents(current), "new");
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST_F(CacheFiles, ACacheThatCantBeWrittenIsRefusedAtOnce) {
  const std::filesystem::path file = write("not-a-folder", "x");
  EXPECT_THROW(CacheFolder{file}, std::filesystem::filesystem_error);
  EXPECT_THROW(CacheFolder{file / "below"}, std::filesystem::filesystem_error);
}

} // namespace
} // namespace velmora::qemu
