#include "DriveNames.h"

#include <map>

namespace velmora::qemu {

namespace {

// FAT refuses these in a long name; the shell acts on these even in quotes
// ('^' '%' '#'), and splits a line at a blank.
constexpr std::string_view kFatRefuses = "\"*/:<>?\\|";
constexpr std::string_view kShellActsOn = "^%#";

std::string folded(std::string_view text) {
  std::string result(text);
  for (char &c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  return result;
}

std::vector<std::string> partsOf(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t slash = path.find('/', from);
    parts.emplace_back(path.substr(from, slash - from));
    if (slash == std::string_view::npos) {
      return parts;
    }
    from = slash + 1;
  }
}

} // namespace

std::string driveNameProblem(std::string_view name) {
  if (name.empty()) {
    return "an empty name";
  }
  if (name.size() > 255) {
    return "longer than FAT's 255 characters";
  }
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return "a control character";
    }
    if (byte >= 0x80) {
      return "a character beyond ASCII";
    }
    if (c == ' ') {
      return "a blank, where the shell splits its line";
    }
    if (kFatRefuses.find(c) != std::string_view::npos) {
      return std::string("'") + c + "', which FAT refuses in a name";
    }
    if (kShellActsOn.find(c) != std::string_view::npos) {
      return std::string("'") + c + "', which the shell acts on";
    }
  }
  if (name.front() == '.' || name.back() == '.') {
    return "a dot at its start or end";
  }
  return "";
}

std::string driveFilesProblem(const std::vector<DriveFile> &files,
                              const std::vector<std::string> &reserved) {
  // Each path on the drive, folded, with what stands there: a file (its
  // source), a folder on the way to one, or the runner's own.
  struct Taken {
    enum class Kind { File, Folder, Runner } kind;
    std::string what;
  };
  std::map<std::string, Taken> taken;
  const auto take = [&](const std::string &path, Taken want) -> std::string {
    const auto [at, isNew] = taken.emplace(folded(path), want);
    if (isNew || (at->second.kind == Taken::Kind::Folder && want.kind == Taken::Kind::Folder)) {
      return "";
    }
    const Taken &had = at->second;
    if (had.kind == Taken::Kind::Runner || want.kind == Taken::Kind::Runner) {
      const Taken &file = had.kind == Taken::Kind::Runner ? want : had;
      return file.what + " would be " + path + " on the FAT drive, a name the runner takes for " +
             "its own: give the file another name";
    }
    if (had.kind == Taken::Kind::File && want.kind == Taken::Kind::File) {
      return "two files would be " + path + " on the FAT drive (case does not count on FAT): " +
             had.what + " and " + want.what + ": give one another name";
    }
    const Taken &file = had.kind == Taken::Kind::File ? had : want;
    const Taken &other = had.kind == Taken::Kind::File ? want : had;
    return file.what + " would be " + path + " on the FAT drive, the folder " + other.what +
           " needs: give it another name";
  };
  for (const std::string &name : reserved) {
    const std::vector<std::string> parts = partsOf(name);
    std::string path;
    for (std::size_t index = 0; index < parts.size(); ++index) {
      path += (path.empty() ? "" : "/") + parts[index];
      const bool last = index + 1 == parts.size();
      if (std::string problem = take(path, last ? Taken{Taken::Kind::Runner, name}
                                                : Taken{Taken::Kind::Folder, "the runner's " + name});
          !problem.empty()) {
        return problem;
      }
    }
  }
  for (const DriveFile &file : files) {
    const std::string source = file.source.string();
    const std::vector<std::string> parts = partsOf(file.path);
    std::string path;
    for (std::size_t index = 0; index < parts.size(); ++index) {
      if (const std::string problem = driveNameProblem(parts[index]); !problem.empty()) {
        return "the name " + file.path + " (for " + source + ") can't be on the FAT drive: " +
               problem;
      }
      path += (path.empty() ? "" : "/") + parts[index];
      const bool last = index + 1 == parts.size();
      if (std::string problem = take(path, last ? Taken{Taken::Kind::File, source}
                                                : Taken{Taken::Kind::Folder, source});
          !problem.empty()) {
        return problem;
      }
    }
  }
  return "";
}

} // namespace velmora::qemu
