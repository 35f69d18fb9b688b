#include "platform/linux/linux_folders.h"

#include "base/paths.h"

namespace quorvel {

namespace {

bool isAbsolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The absolute entries of a colon-separated list.
std::vector<std::string> absoluteEntries(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = list.substr(start, end - start);
    if (isAbsolute(entry)) entries.emplace_back(entry);
    start = end + 1;
  }
  return entries;
}

}  // namespace

std::string systemdUserUnitFolder(const char* configHome, std::string_view home) {
  if (configHome != nullptr && isAbsolute(configHome)) {
    return appendingPathComponent(configHome, "systemd/user");
  }
  if (isAbsolute(home)) return appendingPathComponent(home, ".config/systemd/user");
  return "";
}

std::vector<std::string> xdgApplicationFolders(const char* dataHome, const char* dataDirs,
                                               std::string_view home) {
  std::vector<std::string> folders;
  if (dataHome != nullptr && isAbsolute(dataHome)) {
    folders.push_back(dataHome);
  } else if (isAbsolute(home)) {
    folders.push_back(appendingPathComponent(home, ".local/share"));
  }
  const std::vector<std::string> system =
      dataDirs != nullptr && *dataDirs != '\0'
          ? absoluteEntries(dataDirs)
          : std::vector<std::string>{"/usr/local/share", "/usr/share"};
  folders.insert(folders.end(), system.begin(), system.end());
  for (std::string& folder : folders) folder = appendingPathComponent(folder, "applications");
  return folders;
}

std::vector<std::string> programSearchFolders(const char* path) {
  if (path == nullptr) return {"/bin", "/usr/bin"};
  return absoluteEntries(path);
}

std::optional<std::string> findProgram(std::string_view name,
                                       const std::vector<std::string>& folders, FileSystem& files) {
  for (const std::string& folder : folders) {
    std::string candidate = appendingPathComponent(folder, name);
    if (files.isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quorvel
