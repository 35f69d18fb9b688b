/*
 * Normalises path text. absolutePath joins a relative path onto the current directory, and both it
 * and deletingLastPathComponent pass their text through collapseSlashes; appendingPathComponent
 * trims slashes only at the join.
 */
#include "base/paths.h"

namespace quorvel {

namespace {

// Keeps the first slash of each run and drops trailing slashes while more than one character
// remains: "//a///b/" gives "/a/b", "///" gives "/", and "" stays "".
std::string collapseSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string absolutePath(std::string_view currentDirectory, std::string_view path) {
  if (!path.empty() && path.front() == '/') return collapseSlashes(path);
  if (path.empty()) return collapseSlashes(currentDirectory);
  return collapseSlashes(std::string(currentDirectory) + "/" + std::string(path));
}

std::string deletingLastPathComponent(std::string_view path) {
  std::string p = collapseSlashes(path);
  if (p == "/" || p.empty()) return p;
  auto slash = p.rfind('/');
  // A single relative name such as "a" has no parent, so it gives the empty string.
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string appendingPathComponent(std::string_view directory, std::string_view name) {
  std::string out(directory);
  while (!out.empty() && out.back() == '/') out.pop_back();
  std::string_view n = name;
  while (!n.empty() && n.front() == '/') n.remove_prefix(1);
  out += '/';
  out += n;
  return out;
}

}  // namespace quorvel
