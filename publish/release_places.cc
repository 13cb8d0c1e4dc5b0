#include "publish/release_places.h"

#include <vector>

#include "format/utf8.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path_prefix.h"

namespace Tessaroy::Launcher {
namespace {

// Where a path leads: the nearest folder or file on its way that exists, and
// the names below it that don't exist yet.
struct Place {
  std::optional<FileIdentity> Existing;
  std::string Rest;
};

Place PlaceOf(const std::string& path) {
  std::string full = FullPath(path);
  for (std::string at = full;;) {
    if (std::optional<FileIdentity> identity = IdentityOf(at)) return {identity, full.substr(at.size())};
    std::string parent = ParentFolder(at);
    if (parent.empty() || parent == at) return {std::nullopt, full};
    at = parent;
  }
}

// Equal as the file system compares names.
bool SameNames(const std::string& a, const std::string& b) {
  return PathStartsWith(a, b) && PathStartsWith(b, a);
}

bool SamePlace(const Place& a, const Place& b) {
  return a.Existing == b.Existing && SameNames(a.Rest, b.Rest);
}

// True when `path`, or a folder on its way, is `folder`.
bool LiesIn(const std::string& path, const FileIdentity& folder) {
  for (std::string at = FullPath(path);;) {
    if (IdentityOf(at) == folder) return true;
    std::string parent = ParentFolder(at);
    if (parent.empty() || parent == at) return false;
    at = parent;
  }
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
    if (LiesIn(places.Store, *buildFolder)) Refuse(store, "lies inside", build);
  }
  if (std::optional<FileIdentity> storeFolder = IdentityOf(places.Store))
    if (LiesIn(places.Build, *storeFolder)) Refuse(build, "lies inside", store);
}

}  // namespace Tessaroy::Launcher
