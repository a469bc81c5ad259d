// The keys of what fast boots keep between runs: a change to anything that
// shapes the kept thing gives another key, and the per-boot paths do not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "Cache.h"
#include "QemuLine.h"

namespace velmora::qemu {
namespace {

// A folder of its own for each test, removed after it.
class FastBootFiles : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("velmora-fast-boot-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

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

TEST_F(FastBootFiles, AFileCountsByItsContentsNotItsName) {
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

TEST_F(FastBootFiles, AFilesFingerprintIsWorkedOutOncePerVersion) {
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
  write("code.fd", std::string(1 << 20, 'd'));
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

TEST_F(FastBootFiles, ASavedMachineIsValidOnlyWholeAndUnderItsKey) {
  const SavedMachineFiles files = CacheFolder(folder_).savedMachine(machineFor(Architecture::IA32));
  EXPECT_EQ(files.folder, folder_ / "saved-IA32");
  struct Case {
    const char *what;
    const char *key;     // nullptr: no key file
    const char *state;   // nullptr: no state
    bool variables;
    bool valid;
  };
  const Case cases[] = {
      {"whole", "0123456789abcdef\n", "state", true, true},
      {"another key", "fedcba9876543210\n", "state", true, false},
      {"a key cut short", "0123456789abcde", "state", true, false},
      {"no key", nullptr, "state", true, false},
      {"no state", "0123456789abcdef\n", nullptr, true, false},
      {"an empty state", "0123456789abcdef\n", "", true, false},
      {"no store", "0123456789abcdef\n", "state", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(files.folder);
    std::filesystem::create_directories(files.folder);
    if (c.key != nullptr) {
      std::ofstream(files.key) << c.key;
    }
    if (c.state != nullptr) {
      std::ofstream(files.state) << c.state;
    }
    if (c.variables) {
      std::ofstream(files.variables) << "vars";
    }
    EXPECT_EQ(savedMachineValid(files, "0123456789abcdef"), c.valid);
  }
}

} // namespace
} // namespace velmora::qemu
