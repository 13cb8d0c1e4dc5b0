#include "publish/release_places.h"

#include <vector>

#include "format/utf8.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path_prefix.h"

namespace Tessaroy::Launcher {
namespace {

// Where a path leads: the nearest folder or file on its way that exists
// (and a path to it), and the names below it that don't exist yet.
struct Place {
  std::optional<FileIdentity> Existing;
  std::string ExistingPath;
  std::string Rest;
};

// The nearest part of `path` that exists, as the system resolves the path,
// not as it reads: on Linux ".." after a link leads to the parent of the
// link's target. Gives the names below it, outermost last.
std::optional<FileIdentity> ExistingPart(std::string& path, std::vector<std::string>& missing) {
  while (true) {
    if (std::optional<FileIdentity> identity = IdentityOf(path)) return identity;
    std::string parent = ParentFolder(path);
    if (parent == path) return std::nullopt;
    missing.push_back(path.substr(parent.size()));
    path = parent.empty() ? CurrentFolder() : parent;
  }
}

Place PlaceOf(const std::string& path) {
  FullPath(path);  // refuses an empty path
  std::string at = path;
  std::vector<std::string> missing;
  std::optional<FileIdentity> identity = ExistingPart(at, missing);
  // Names that don't exist yet are made by the run, so there ".." is a step
  // back; what they then lead to may exist after all.
  std::vector<std::string> names;
  bool stepped = false;
  for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
    std::string bare = *name;
    while (!bare.empty() && (bare.front() == '/' || bare.front() == kPathSeparator)) bare.erase(0, 1);
    stepped = stepped || bare == "." || bare == "..";
    if (bare.empty() || bare == ".") continue;
    if (bare != "..")
      names.push_back(bare);
    else if (!names.empty())
      names.pop_back();
  }
  std::string rest;
  for (const std::string& name : names) rest += kPathSeparator + name;
  if (stepped && !rest.empty()) return PlaceOf(JoinPath(at, rest.substr(1)));
  return {identity, at, rest};
}

// Equal as the file system compares names.
bool SameNames(const std::string& a, const std::string& b) {
  return PathStartsWith(a, b) && PathStartsWith(b, a);
}

bool SamePlace(const Place& a, const Place& b) {
  return a.Existing == b.Existing && SameNames(a.Rest, b.Rest);
}

// True when `path`, or a folder on its way as the system resolves it, is `folder`.
bool LiesIn(const std::string& path, const FileIdentity& folder) {
  const Place place = PlaceOf(path);
  std::string at = place.ExistingPath;
  std::optional<FileIdentity> identity = place.Existing;
  if (identity && *identity != folder && !FolderExists(at)) {
    // A file's folder is the one that holds its name.
    const std::string parent = ParentFolder(at);
    at = parent.empty() ? CurrentFolder() : parent;
    identity = IdentityOf(at);
  }
  while (identity && *identity != folder) {
    at = JoinPath(at, "..");
    std::optional<FileIdentity> parent = IdentityOf(at);
    if (parent == identity) return false;  // the top of the file system
    identity = parent;
  }
  return identity.has_value();
}

struct Named {
  std::string What;  // the option, or what the file is to it
  std::string Path;
};

[[noreturn]] void Refuse(const Named& a, const std::string& how, const Named& b) {
  throw InvalidDataError("can't publish: " + a.What + " " + Printable(a.Path) + " " + how + " " + b.What +
                         " " + Printable(b.Path));
}

}  // namespace

std::string TemporaryOf(const std::string& output) { return output + ".tmp"; }

void CheckReleasePlaces(const ReleasePlaces& places) {
  // The signature counts also when unsigned: a list there would still take
  // the place of an earlier run's signature.
  std::vector<Named> outputs = {{"--out", places.Manifest},
                                {"--new-chunks", places.NewChunks},
                                {"the signature of --out", places.Manifest + ".sig"}};
  std::vector<Named> files = outputs;
  for (const Named& output : outputs)
    files.push_back({"the temporary file of " + output.What, TemporaryOf(output.Path)});
  if (places.SignKey && !places.SignKey->empty()) files.push_back({"--sign-key", *places.SignKey});
  if (!places.Launcher.empty()) files.push_back({"--launcher", places.Launcher});

  std::vector<Place> where;
  for (const Named& file : files) where.push_back(PlaceOf(file.Path));
  for (std::size_t i = 0; i < files.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (SamePlace(where[i], where[j])) Refuse(files[i], "is the same file as", files[j]);
  for (const Named& output : outputs)
    if (FolderExists(output.Path))
      throw InvalidDataError("can't publish: " + output.What + " " + Printable(output.Path) + " is a folder");

  const Named build{"--input", places.Build};
  const Named store{"--store", places.Store};
  if (std::optional<FileIdentity> buildFolder = IdentityOf(places.Build)) {
    for (const Named& output : outputs)
      if (LiesIn(output.Path, *buildFolder)) Refuse(output, "lies inside", build);
    // The next run, or this one, would publish the private key to every player.
    if (places.SignKey && !places.SignKey->empty() && LiesIn(*places.SignKey, *buildFolder))
      Refuse({"--sign-key", *places.SignKey}, "lies inside", build);
    if (LiesIn(places.Store, *buildFolder)) Refuse(store, "lies inside", build);
  }
  if (std::optional<FileIdentity> storeFolder = IdentityOf(places.Store))
    if (LiesIn(places.Build, *storeFolder)) Refuse(build, "lies inside", store);
}

}  // namespace Tessaroy::Launcher
