#include "tests/support/in_memory_file_system.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/paths.h"

namespace quorvel::testing {

namespace {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else {
        parts.emplace_back(part);
      }
    }
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  if (count == 0) return "/";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out;
}

}  // namespace

class InMemoryFileSystem::Lock final : public FileLock {
 public:
  Lock(InMemoryFileSystem& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
  ~Lock() override {
    {
      std::lock_guard guard(owner_.mutex_);
      owner_.locked_.erase(path_);
    }
    owner_.unlocked_.notify_all();
  }

 private:
  InMemoryFileSystem& owner_;
  std::string path_;
};

InMemoryFileSystem::InMemoryFileSystem(std::string home) : cwd_(home), home_(std::move(home)) {
  nodes_["/"] = Node{};
  addFolder(home_);
}

void InMemoryFileSystem::addFile(const std::string& path, std::string_view bytes, bool executable) {
  std::lock_guard guard(mutex_);
  const std::string at = normal(path);
  addParents(at);
  nodes_[at] = Node{Node::Type::kFile, std::string(bytes), executable};
}

void InMemoryFileSystem::addFolder(const std::string& path) {
  std::lock_guard guard(mutex_);
  const std::string at = normal(path);
  addParents(at);
  nodes_[at] = Node{};
}

void InMemoryFileSystem::addSymlink(const std::string& path, const std::string& target) {
  std::lock_guard guard(mutex_);
  const std::string at = normal(path);
  addParents(at);
  nodes_[at] = Node{Node::Type::kLink, target, false};
}

void InMemoryFileSystem::setCurrentDirectory(std::string path) {
  std::lock_guard guard(mutex_);
  cwd_ = std::move(path);
}

void InMemoryFileSystem::setHomeDirectory(std::string path) {
  std::lock_guard guard(mutex_);
  home_ = std::move(path);
}

std::optional<std::string> InMemoryFileSystem::contents(const std::string& path) const {
  std::lock_guard guard(mutex_);
  const std::optional<std::string> at = resolved(normal(path), true);
  const Node* node = at ? find(*at) : nullptr;
  if (node == nullptr || node->type != Node::Type::kFile) return std::nullopt;
  return node->bytes;
}

bool InMemoryFileSystem::isFolder(const std::string& path) const {
  std::lock_guard guard(mutex_);
  const std::optional<std::string> at = resolved(normal(path), true);
  const Node* node = at ? find(*at) : nullptr;
  return node != nullptr && node->type == Node::Type::kFolder;
}

std::vector<std::string> InMemoryFileSystem::paths() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_) out.push_back(path);
  return out;
}

std::vector<std::string> InMemoryFileSystem::log() const {
  std::lock_guard guard(mutex_);
  return log_;
}

void InMemoryFileSystem::clearLog() {
  std::lock_guard guard(mutex_);
  log_.clear();
}

void InMemoryFileSystem::note(std::string entry) {
  std::lock_guard guard(mutex_);
  record(std::move(entry));
}

ErrorOr<std::string> InMemoryFileSystem::currentDirectory() {
  std::lock_guard guard(mutex_);
  record("cwd");
  if (cwd_.empty()) return failure("cannot find", "the working folder", ENOENT);
  return cwd_;
}

std::string InMemoryFileSystem::homeDirectory() {
  std::lock_guard guard(mutex_);
  record("home");
  return home_;
}

ErrorOr<std::string> InMemoryFileSystem::readFile(const std::string& path,
                                                  std::uintmax_t maxBytes) {
  std::lock_guard guard(mutex_);
  record("read " + path);
  const std::optional<std::string> at = resolved(normal(path), true);
  if (!at) return failure("cannot read", path, ELOOP);
  const Node* node = find(*at);
  if (node == nullptr) return failure("cannot read", path, ENOENT);
  if (node->type == Node::Type::kFolder) return failure("cannot read", path, EISDIR);
  if (node->bytes.size() > maxBytes) return failure("cannot read", path, EFBIG);
  return node->bytes;
}

Status InMemoryFileSystem::writeFileAtomically(const std::string& path, std::string_view bytes,
                                               WriteDurability /*durability*/,
                                               FileAccess /*access*/) {
  std::lock_guard guard(mutex_);
  record("write " + path);
  // A link at the path itself is replaced, not followed.
  const std::optional<std::string> at = resolved(normal(path), false);
  if (!at) return failure("cannot write", path, ELOOP);
  const Node* parent = find(deletingLastPathComponent(*at));
  if (parent == nullptr) return failure("cannot write", path, ENOENT);
  if (parent->type != Node::Type::kFolder) return failure("cannot write", path, ENOTDIR);
  const Node* existing = find(*at);
  if (existing != nullptr && existing->type == Node::Type::kFolder) {
    return failure("cannot write", path, EISDIR);
  }
  const bool executable =
      existing != nullptr && existing->type == Node::Type::kFile && existing->executable;
  nodes_[*at] = Node{Node::Type::kFile, std::string(bytes), executable};
  return Status::Ok();
}

bool InMemoryFileSystem::fileExists(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("exists " + path);
  const std::optional<std::string> at = resolved(normal(path), true);
  return at && find(*at) != nullptr;
}

bool InMemoryFileSystem::isExecutableFile(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("executable " + path);
  const std::optional<std::string> at = resolved(normal(path), true);
  const Node* node = at ? find(*at) : nullptr;
  return node != nullptr && node->type == Node::Type::kFile && node->executable;
}

Status InMemoryFileSystem::createDirectories(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("mkdir " + path);
  const std::vector<std::string> parts = components(normal(path));
  std::string current = "/";
  for (const std::string& part : parts) {
    current = appendingPathComponent(current, part);
    const std::optional<std::string> at = resolved(current, true);
    if (!at) return failure("cannot create folder", path, ELOOP);
    const Node* node = find(*at);
    if (node == nullptr) {
      nodes_[*at] = Node{};
    } else if (node->type != Node::Type::kFolder) {
      return failure("cannot create folder", path, ENOTDIR);
    }
    current = *at;
  }
  return Status::Ok();
}

Status InMemoryFileSystem::removeItem(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("remove " + path);
  const std::optional<std::string> at = resolved(normal(path), false);
  if (!at || find(*at) == nullptr) return failure("cannot remove", path, ENOENT);
  const std::string inside = *at == "/" ? "/" : *at + "/";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    it = it->first == *at || it->first.starts_with(inside) ? nodes_.erase(it) : std::next(it);
  }
  return Status::Ok();
}

Status InMemoryFileSystem::moveItem(const std::string& from, const std::string& to) {
  std::lock_guard guard(mutex_);
  record("move " + from + " -> " + to);
  const std::optional<std::string> source = resolved(normal(from), false);
  const std::optional<std::string> target = resolved(normal(to), false);
  if (!source || find(*source) == nullptr) return failure("cannot move", from, ENOENT);
  if (!target) return failure("cannot move", from, ELOOP);
  if (find(*target) != nullptr) return failure("cannot move", from, EEXIST);
  const Node* parent = find(deletingLastPathComponent(*target));
  if (parent == nullptr || parent->type != Node::Type::kFolder) {
    return failure("cannot move", from, ENOENT);
  }
  std::map<std::string, Node> moved;
  const std::string inside = *source + "/";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == *source || it->first.starts_with(inside)) {
      moved[*target + it->first.substr(source->size())] = std::move(it->second);
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  nodes_.merge(moved);
  return Status::Ok();
}

ErrorOr<std::unique_ptr<FileLock>> InMemoryFileSystem::lockFile(const std::string& path,
                                                                bool wait) {
  std::unique_lock guard(mutex_);
  record("lock " + path);
  const std::string at = normal(path);
  const Node* existing = find(at);
  if (existing == nullptr) {
    const Node* parent = find(deletingLastPathComponent(at));
    if (parent == nullptr || parent->type != Node::Type::kFolder) {
      return failure("cannot open", path, ENOENT);
    }
    nodes_[at] = Node{Node::Type::kFile, "", false};
  } else if (existing->type != Node::Type::kFile) {
    return failure("cannot open", path, existing->type == Node::Type::kLink ? ELOOP : EISDIR);
  }
  if (!wait && locked_.contains(at)) return std::unique_ptr<FileLock>();
  unlocked_.wait(guard, [&] { return !locked_.contains(at); });
  locked_.insert(at);
  return std::unique_ptr<FileLock>(std::make_unique<Lock>(*this, at));
}

std::string InMemoryFileSystem::resolveSymlinks(const std::string& absolutePath) {
  std::lock_guard guard(mutex_);
  record("resolve " + absolutePath);
  return resolved(normal(absolutePath), true).value_or(normal(absolutePath));
}

std::string InMemoryFileSystem::normal(const std::string& path) const {
  const std::string absolute = path.starts_with('/') ? path : cwd_ + "/" + path;
  const std::vector<std::string> parts = components(absolute);
  return joined(parts, parts.size());
}

std::optional<std::string> InMemoryFileSystem::resolved(const std::string& path,
                                                        bool followLast) const {
  std::vector<std::string> parts = components(path);
  int hops = 0;
  std::size_t i = 0;
  while (i < parts.size()) {
    const std::string prefix = joined(parts, i + 1);
    const Node* node = find(prefix);
    const bool last = i + 1 == parts.size();
    if (node != nullptr && node->type == Node::Type::kLink && (!last || followLast)) {
      if (++hops > 40) return std::nullopt;
      const std::string base = joined(parts, i);
      const std::string target =
          node->bytes.starts_with('/') ? node->bytes : base + "/" + node->bytes;
      std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                    parts.end());
      parts = components(target);
      parts.insert(parts.end(), rest.begin(), rest.end());
      // The target is walked again from the top: it may hold links itself.
      i = 0;
      continue;
    }
    ++i;
  }
  return joined(parts, parts.size());
}

const InMemoryFileSystem::Node* InMemoryFileSystem::find(const std::string& resolvedPath) const {
  auto it = nodes_.find(resolvedPath);
  return it == nodes_.end() ? nullptr : &it->second;
}

void InMemoryFileSystem::addParents(const std::string& normalPath) {
  const std::vector<std::string> parts = components(normalPath);
  for (std::size_t count = 0; count < parts.size(); ++count) {
    nodes_.try_emplace(joined(parts, count), Node{});
  }
}

void InMemoryFileSystem::record(std::string entry) { log_.push_back(std::move(entry)); }

Error InMemoryFileSystem::failure(const char* action, const std::string& path,
                                  int errorNumber) const {
  return Error{
      kPosixErrorDomain, errorNumber,
      std::string(action) + " " + path + ": " + std::generic_category().message(errorNumber),
      errorNumber == ENOENT ? ErrorKind::kNotFound : ErrorKind::kFailed};
}

}  // namespace quorvel::testing
