/*
 * Applies REGEDIT4 text to the hives. The text is parsed completely first, then its sections are
 * grouped by hive and the hives acquired, and last the sections are applied with one hive's
 * transaction nested inside another's. Nothing is written until parsing and acquiring have
 * succeeded.
 */
#include "registry/regtext.h"

#include <array>

#include "registry/file_io.h"
#include "registry/hive.h"
#include "registry/key_names.h"
#include "registry/key_object.h"
#include "registry/key_store.h"

namespace kestrel::reg {
namespace {

// Transactions nest in this fixed order, so two imports touching the same hives take them in the
// same sequence and do not each wait for one the other holds.
constexpr std::array kHiveOrder = {HiveId::kLocalMachine, HiveId::kCurrentUser, HiveId::kUsers,
                                   HiveId::kClassesRoot};

struct HiveWork {
  std::shared_ptr<Hive> hive;
  // Points into the vector in ImportRegText, which must stay unchanged until ApplyFrom returns.
  std::vector<const RegTextSection*> sections;
};

Status ApplySection(Db& db, const RegTextSection& section) {
  std::vector<std::string_view> parts;
  Status s = SplitKeyPath(section.sub, &parts);
  if (s != err::kSuccess) return s;
  std::int64_t id = 0;
  if (section.remove) {
    s = store::Walk(db, store::kRootId, parts, &id);
    // Deleting what is already absent counts as done, here and for values below.
    if (s == err::kFileNotFound) return err::kSuccess;
    return s == err::kSuccess ? store::RemoveTree(db, id) : s;
  }
  bool any = false;
  bool last = false;
  s = store::CreatePath(db, store::kRootId, parts, "", &id, nullptr, &any, &last);
  for (const RegTextValue& v : section.values) {
    if (s != err::kSuccess) break;
    if (v.remove) {
      s = store::RemoveValue(db, id, v.name);
      if (s == err::kFileNotFound) s = err::kSuccess;
    } else {
      s = store::PutValue(db, id, v.name, v.type, v.data);
    }
  }
  return s;
}

// Holds every involved hive's transaction open until all are applied, so a
// failure in one rolls the others back too; commits run innermost first.
Status ApplyFrom(std::vector<HiveWork>& work, std::size_t index) {
  if (index == work.size()) return err::kSuccess;
  return work[index].hive->Run(true, [&](Db& db) {
    for (const RegTextSection* section : work[index].sections) {
      Status s = ApplySection(db, *section);
      if (s != err::kSuccess) return s;
    }
    return ApplyFrom(work, index + 1);
  });
}

}  // namespace

Status ImportRegText(std::string_view text, std::string* error) {
  error->clear();
  std::vector<RegTextSection> sections;
  if (!ParseRegText(text, &sections, error)) return err::kInvalidData;
  std::vector<HiveWork> work;
  for (HiveId id : kHiveOrder) {
    HiveWork w;
    for (const RegTextSection& section : sections) {
      HiveId of = HiveId::kLocalMachine;
      // Sections keep their file order within a hive, so [-K] followed by [K] empties the key and
      // then refills it.
      if (PredefinedHive(section.root, &of) && of == id) w.sections.push_back(&section);
    }
    if (w.sections.empty()) continue;
    Status s = AcquireHive(id, HiveFile(id), &w.hive);
    if (s != err::kSuccess) return s;
    work.push_back(std::move(w));
  }
  return ApplyFrom(work, 0);
}

Status ImportRegFile(const std::string& file, std::string* error) {
  // Cleared here as well, because a failed read returns before ImportRegText can do it.
  error->clear();
  std::string text;
  Status s = ReadWholeFile(file, &text);
  return s == err::kSuccess ? ImportRegText(text, error) : s;
}

}  // namespace kestrel::reg
