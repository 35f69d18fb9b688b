/*
 * Keeps the whole file tree in one ordered map from normal absolute path to node, guarded by a
 * single mutex that every method the class exposes takes first, the constructor aside. A path
 * given to a call goes through lookup, which walks it component by component, expands links where
 * they stand and stops with ELOOP, ENOENT or ENOTDIR. The call then acts on the resolved path that
 * lookup returns. Setup and inspection methods leave the log alone, while each FileSystem call
 * records its entry before anything can fail, so failing calls are logged too. File locks are a
 * set of file numbers: a Lock object's destructor removes its number and wakes the callers waiting
 * on the condition variable.
 */
#include "tests/support/in_memory_file_system.h"

#include <cerrno>
#include <deque>
#include <system_error>
#include <utility>

#include "base/paths.h"

namespace quorvel::testing {

namespace {

// Splits lexically: empty parts and "." are dropped and ".." removes the part before it, so
// "/a/./b/../c" gives {"a", "c"}. A ".." at the top is ignored, so "/../a" gives {"a"}. The loop
// runs while start <= size so that the part after the final slash is read too.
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

// The components of `path` as written, "." and ".." included; empty ones (repeated slashes) left
// out.
std::deque<std::string> writtenComponents(std::string_view path) {
  // A deque, so that lookup can put a link's target components in front of those still to be
  // walked; "a//./b/" gives "a", ".", "b".
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// As many links as one path may pass through before it counts as a loop (Linux's MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Rebuilds the path from only the first count parts, which lets addParents name each ancestor: for
// {"a", "b"}, count 1 gives "/a" and count 0 gives "/".
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  if (count == 0) return "/";
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out;
}

}  // namespace

// Holds a reference to the file system that issued it, so every lock must be destroyed before that
// file system.
class InMemoryFileSystem::Lock final : public FileLock {
 public:
  Lock(InMemoryFileSystem& owner, std::uint64_t file) : owner_(owner), file_(file) {}
  ~Lock() override {
    {
      std::lock_guard guard(owner_.mutex_);
      owner_.locked_.erase(file_);
    }
    // The notify comes after the guard's scope has closed, so a woken waiter can take the mutex at
    // once.
    owner_.unlocked_.notify_all();
  }

 private:
  InMemoryFileSystem& owner_;
  std::uint64_t file_;
};

// cwd_ is declared before home_ and so is initialised first, copying home before it is moved. "/"
// is placed directly, and addFolder then adds home with any missing parents.
InMemoryFileSystem::InMemoryFileSystem(std::string home) : cwd_(home), home_(std::move(home)) {
  nodes_["/"] = Node{};
  addFolder(home_);
}

// Any node already at the path, of any type, is replaced. Parents that already exist are kept as
// they are, even when they are files or links.
void InMemoryFileSystem::addFile(const std::string& path, std::string_view bytes, bool executable) {
  std::lock_guard guard(mutex_);
  const std::string at = normal(path);
  addParents(at);
  nodes_[at] = newFile(bytes, executable);
}

void InMemoryFileSystem::addFolder(const std::string& path) {
  std::lock_guard guard(mutex_);
  const std::string at = normal(path);
  addParents(at);
  nodes_[at] = Node{};
}

// The target is stored as given, neither resolved nor checked, so a link may be relative or
// dangle; lookup resolves it on each use.
void InMemoryFileSystem::addSymlink(const std::string& path, const std::string& target) {
  std::lock_guard guard(mutex_);
  const std::string at = normal(path);
  addParents(at);
  nodes_[at] = Node{Node::Type::kLink, target, false};
}

// Not checked here; absolutePath looks for a folder at this path each time it needs one.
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
  // Links are followed, so a folder, a dangling link and a missing path all give nullopt.
  const Lookup at = lookup(path, true);
  const Node* node = at.error == 0 ? find(at.path) : nullptr;
  if (node == nullptr || node->type != Node::Type::kFile) return std::nullopt;
  return node->bytes;
}

bool InMemoryFileSystem::isFolder(const std::string& path) const {
  std::lock_guard guard(mutex_);
  const Lookup at = lookup(path, true);
  const Node* node = at.error == 0 ? find(at.path) : nullptr;
  return node != nullptr && node->type == Node::Type::kFolder;
}

// These are the map's keys, so they come in plain string order of the normal paths, with "/"
// first.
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

// Takes the mutex itself because record expects it to be held already.
void InMemoryFileSystem::note(std::string entry) {
  std::lock_guard guard(mutex_);
  record(std::move(entry));
}

ErrorOr<std::string> InMemoryFileSystem::absolutePath(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("absolute " + path);
  if (path.empty()) {
    return Error{kPosixErrorDomain, ENOENT, "the path is empty", ErrorKind::kNotFound};
  }
  // An absolute path never needs the working folder, so it succeeds even when that folder is gone.
  if (path.front() == '/') return quorvel::absolutePath("/", path);
  // A folder that has been removed is no working folder any more.
  const Lookup at = lookup(cwd_, true);
  // An empty cwd_ is refused here because lookup would read "" + "/" as the root and find a folder
  // there.
  const Node* node = !cwd_.empty() && at.error == 0 ? find(at.path) : nullptr;
  if (node == nullptr || node->type != Node::Type::kFolder) {
    return Error{
        kPosixErrorDomain, ENOENT,
        "the working folder cannot be determined (" + std::generic_category().message(ENOENT) + ")",
        ErrorKind::kNotFound};
  }
  // Built from cwd_ as written, not from the resolved at.path, so links in the working folder stay
  // in the answer.
  return quorvel::absolutePath(cwd_, path);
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
  const Lookup at = lookup(path, true);
  if (at.error != 0) return failure("cannot read", path, at.error);
  const Node* node = find(at.path);
  // A missing last component passes lookup without error and shows up here as a null node.
  if (node == nullptr) return failure("cannot read", path, ENOENT);
  if (node->type == Node::Type::kFolder) return failure("cannot read", path, EISDIR);
  // A file exactly maxBytes long is still read; with maxBytes 8, a 10-byte file fails with EFBIG
  // and a message ending "(10 bytes, at most 8)".
  if (node->bytes.size() > maxBytes) {
    return Error{kPosixErrorDomain, EFBIG,
                 "cannot read " + path + ": file too large (" + std::to_string(node->bytes.size()) +
                     " bytes, at most " + std::to_string(maxBytes) + ")"};
  }
  return node->bytes;
}

Status InMemoryFileSystem::writeFileAtomically(const std::string& path, std::string_view bytes,
                                               WriteDurability /*durability*/, FileAccess access) {
  std::lock_guard guard(mutex_);
  record("write " + path);
  // A link at the path itself is replaced, not followed.
  const Lookup at = lookup(path, false);
  if (at.error != 0) return failure("cannot write", path, at.error);
  const Node* existing = find(at.path);
  // The last component was not followed, so a link to a folder is not a folder here and is
  // replaced by the new file.
  if (existing != nullptr && existing->type == Node::Type::kFolder) {
    return failure("cannot write", path, EISDIR);
  }
  // Mode bits are kept only from a regular file and only when asked; a private file is 0600.
  const bool executable = access == FileAccess::kKeepExisting && existing != nullptr &&
                          existing->type == Node::Type::kFile && existing->executable;
  // Durability has no effect in memory. newFile gives a fresh file number, so a lock held on the
  // file that stood here stays with the old number and does not block a lock on the new one.
  nodes_[at.path] = newFile(bytes, executable);
  return Status::Ok();
}

bool InMemoryFileSystem::fileExists(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("exists " + path);
  const Lookup at = lookup(path, true);
  // A dangling link counts as missing: it is followed, and its target is not found.
  return at.error == 0 && find(at.path) != nullptr;
}

bool InMemoryFileSystem::isExecutableFile(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("executable " + path);
  const Lookup at = lookup(path, true);
  const Node* node = at.error == 0 ? find(at.path) : nullptr;
  return node != nullptr && node->type == Node::Type::kFile && node->executable;
}

Status InMemoryFileSystem::createDirectories(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("mkdir " + path);
  // Each prefix of the path as written, from the top down, as the real one makes them: what
  // exists (links followed) must be a folder; anything else is made unless something, a dangling
  // link say, is already there.
  std::size_t end = 0;
  // The first search starts at 1, so a leading slash never gives an empty prefix. "/a//b" checks
  // "/a", skips "/a/" and then checks "/a//b".
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;
    const Lookup followed = lookup(prefix, true);
    if (const Node* node = followed.error == 0 ? find(followed.path) : nullptr) {
      if (node->type != Node::Type::kFolder) return failure("cannot create folder", path, ENOTDIR);
      continue;
    }
    const Lookup at = lookup(prefix, false);
    if (at.error != 0) return failure("cannot create folder", path, at.error);
    // try_emplace leaves whatever already stands at the unfollowed path, a dangling link say, so
    // the check after the loop reports it instead of overwriting it.
    nodes_.try_emplace(at.path, Node{});
  }
  // Confirms that the whole path, links followed, ends on a folder. If "/a/l" links to a missing
  // "/a/m", l is kept and the call fails here with ENOENT.
  const Lookup made = lookup(path, true);
  if (made.error != 0) return failure("cannot create folder", path, made.error);
  const Node* node = find(made.path);
  if (node == nullptr) return failure("cannot create folder", path, ENOENT);
  if (node->type != Node::Type::kFolder) return failure("cannot create folder", path, ENOTDIR);
  return Status::Ok();
}

Status InMemoryFileSystem::removeItem(const std::string& path) {
  std::lock_guard guard(mutex_);
  record("remove " + path);
  // The last component is not followed, so removing a link removes only the link.
  const Lookup at = lookup(path, false);
  if (at.error != 0) return failure("cannot remove", path, at.error);
  if (find(at.path) == nullptr) return failure("cannot remove", path, ENOENT);
  // The trailing slash keeps siblings that share a prefix: removing "/a" erases "/a" and "/a/b"
  // but keeps "/ab".
  const std::string inside = at.path == "/" ? "/" : at.path + "/";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    it = it->first == at.path || it->first.starts_with(inside) ? nodes_.erase(it) : std::next(it);
  }
  return Status::Ok();
}

Status InMemoryFileSystem::moveItem(const std::string& from, const std::string& to) {
  std::lock_guard guard(mutex_);
  record("move " + from + " -> " + to);
  // In the order the kernel checks: both folders, then the item, then the target.
  const Lookup source = lookup(from, false);
  if (source.error != 0) return failure("cannot move", from, source.error);
  const Lookup target = lookup(to, false);
  if (target.error != 0) return failure("cannot move", from, target.error);
  if (find(source.path) == nullptr) return failure("cannot move", from, ENOENT);
  // An existing target of any kind, an empty folder included, fails with EEXIST, so nothing is
  // ever replaced.
  if (find(target.path) != nullptr) return failure("cannot move", from, EEXIST);
  // Moving "/a" to "/a/b" would put a folder inside itself and fails with EINVAL; the slash still
  // allows "/a" to "/ab".
  if (target.path.starts_with(source.path + "/")) return failure("cannot move", from, EINVAL);
  // Moved nodes are gathered apart so that renamed keys are never inserted into the map while it
  // is being walked.
  std::map<std::string, Node> moved;
  const std::string inside = source.path + "/";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == source.path || it->first.starts_with(inside)) {
      // Each key keeps its tail, so moving "/a" to "/c" turns "/a/x" into "/c/x". Nodes keep their
      // file numbers, so a lock follows the file to its new name.
      moved[target.path + it->first.substr(source.path.size())] = std::move(it->second);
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
  // A link at the path itself is never followed.
  const Lookup lookedUp = lookup(path, false);
  if (lookedUp.error != 0) return failure("cannot open", path, lookedUp.error);
  const std::string& at = lookedUp.path;
  const Node* existing = find(at);
  if (existing == nullptr) {
    // A missing file is created empty with a new file number. Its folder must already exist, since
    // lookup would otherwise have failed.
    existing = &(nodes_[at] = newFile("", false));
  } else if (existing->type != Node::Type::kFile) {
    // The last component is not followed, so a link here gives ELOOP and a folder gives EISDIR.
    return failure("cannot open", path, existing->type == Node::Type::kLink ? ELOOP : EISDIR);
  }
  const std::uint64_t file = existing->file;
  // Without wait, a lock that is already held gives success with an empty pointer rather than an
  // error, so callers must check the pointer.
  if (!wait && locked_.contains(file)) return std::unique_ptr<FileLock>();
  // This releases the mutex while blocked and rechecks after each notify; when the file is free it
  // returns at once.
  unlocked_.wait(guard, [&] { return !locked_.contains(file); });
  // Locks are keyed on the file number, not the path, so a file replaced by writeFileAtomically
  // can be locked anew while a lock on the old file is still held.
  locked_.insert(file);
  return std::unique_ptr<FileLock>(std::make_unique<Lock>(*this, file));
}

std::string InMemoryFileSystem::resolveSymlinks(const std::string& absolutePath) {
  std::lock_guard guard(mutex_);
  record("resolve " + absolutePath);
  // When the whole path exists, including a relative one taken from the working folder, the answer
  // is fully resolved, as realpath gives it.
  if (std::optional<std::string> whole = existing(absolutePath)) return *whole;
  // A relative path that does not fully exist comes back unchanged.
  if (!absolutePath.starts_with('/')) return absolutePath;
  // Every prefix that exists is resolved; past it, "." and ".." are taken lexically, and a link
  // that leads nowhere is kept as it is.
  std::string current = "/";
  // With "/l" a link to "/real" and "/real/m" missing, "/l/m/x" gives "/real/m/x": "/l" is
  // resolved, and the missing parts are only appended.
  for (const std::string& part : writtenComponents(absolutePath)) {
    if (part == ".") continue;
    // This drops the last component of what has been resolved so far, so after a link it leaves
    // the link's target, not the folder that holds the link.
    if (part == "..") {
      current = deletingLastPathComponent(current);
      continue;
    }
    current = appendingPathComponent(current, part);
    if (std::optional<std::string> at = existing(current)) current = *at;
  }
  return current;
}

std::string InMemoryFileSystem::normal(const std::string& path) const {
  // Relative paths are joined to cwd_ as it stands, without checking that it exists.
  const std::string absolute = path.starts_with('/') ? path : cwd_ + "/" + path;
  const std::vector<std::string> parts = components(absolute);
  return joined(parts, parts.size());
}

InMemoryFileSystem::Lookup InMemoryFileSystem::lookup(const std::string& path,
                                                      bool followLast) const {
  // A relative path starts from cwd_ as written, and cwd_'s own components are walked too, so
  // links in it are followed.
  std::deque<std::string> pending =
      writtenComponents(path.starts_with('/') ? path : cwd_ + "/" + path);
  std::vector<std::string> walked;
  // Counts every link expanded over the whole walk, not per component, so a chain of 41 links
  // fails even without a loop.
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!walked.empty()) walked.pop_back();
      continue;
    }
    // Only true when nothing is left to walk, so the final component of a link target that ends
    // the path counts as last and is followed again only when followLast is set.
    const bool last = pending.empty();
    walked.push_back(std::move(part));
    const Node* node = find(joined(walked, walked.size()));
    if (node != nullptr && node->type == Node::Type::kLink && (!last || followLast)) {
      if (++links > kMaxLinks) return {"", ELOOP};
      // The link's name is replaced by its target: a relative target resolves from the link's
      // folder, an absolute one from the root. With "/x/l" a link to "../y", "/x/l/f" walks x and
      // l, then "..", y and f, and ends at "/y/f".
      walked.pop_back();
      if (node->bytes.starts_with('/')) walked.clear();
      const std::deque<std::string> target = writtenComponents(node->bytes);
      pending.insert(pending.begin(), target.begin(), target.end());
      continue;
    }
    // Whatever comes after a component, "." and ".." too, needs it to be a folder.
    if (!last && node == nullptr) return {"", ENOENT};
    if (!last && node->type != Node::Type::kFolder) return {"", ENOTDIR};
  }
  // When the last component is a link that was not followed, the path names the link itself.
  return {joined(walked, walked.size()), 0};
}

std::optional<std::string> InMemoryFileSystem::existing(const std::string& path) const {
  const Lookup at = lookup(path, true);
  // Unlike lookup alone, this also requires the last component to exist.
  if (at.error != 0 || find(at.path) == nullptr) return std::nullopt;
  return at.path;
}

// Expects a normal path: an unnormalised key such as "/a/" or "/a/./b" is never found.
const InMemoryFileSystem::Node* InMemoryFileSystem::find(const std::string& resolvedPath) const {
  auto it = nodes_.find(resolvedPath);
  return it == nodes_.end() ? nullptr : &it->second;
}

// try_emplace keeps existing entries as they are. For "/a/b/c" it ensures "/", "/a" and "/a/b",
// but not "/a/b/c" itself.
void InMemoryFileSystem::addParents(const std::string& normalPath) {
  const std::vector<std::string> parts = components(normalPath);
  for (std::size_t count = 0; count < parts.size(); ++count) {
    nodes_.try_emplace(joined(parts, count), Node{});
  }
}

// Needs mutex_ to be held; every caller takes it first.
void InMemoryFileSystem::record(std::string entry) { log_.push_back(std::move(entry)); }

InMemoryFileSystem::Node InMemoryFileSystem::newFile(std::string_view bytes, bool executable) {
  // The pre-increment makes numbers start at 1, so 0, which folders and links keep, never names a
  // file.
  return Node{Node::Type::kFile, std::string(bytes), executable, ++lastFile_};
}

Error InMemoryFileSystem::failure(const char* action, const std::string& path,
                                  int errorNumber) const {
  // ENOENT is marked kNotFound so that callers can tell a missing item from other failures. The
  // message joins the action, the path and the standard text for the number, as in "cannot read
  // /x: " followed by that text.
  return Error{
      kPosixErrorDomain, errorNumber,
      std::string(action) + " " + path + ": " + std::generic_category().message(errorNumber),
      errorNumber == ENOENT ? ErrorKind::kNotFound : ErrorKind::kFailed};
}

}  // namespace quorvel::testing
