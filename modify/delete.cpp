/*
 * Deletes the listed entries of an archive: it opens and locks the old file, drops the entries
 * from its loaded tree, then either commits the change in place or rebuilds into a temporary file
 * that replaces the old one.
 */
#include "archive/pathedit.h"
#include "modify/append.h"
#include "modify/modify.h"
#include "modify/rebuild.h"

int DeleteArchiveEntries(const DiskPath& packedFile, const char* deleteList, const ChangeRules& rules) {
    OldArchive old;
    if (int code = old.Open(packedFile, false)) return code;
    ArchiveHandle* source = old.handle();
    if (int code = PrepareRebuildTree(source)) return code;
    RemoveListedEntries(source->root, nullptr, deleteList, false);

    // Nothing is added, so the change is planned with 0 extra bytes.
    AppendPlan plan = PlanChange(old, 0, rules);
    AppendedChange change;
    // When the in-place change cannot begin, the full rebuild below runs instead.
    if (plan.append && change.Begin(old, plan) == 0) return change.Commit();
    TempArchive temp;
    int code;
    if ((code = temp.Create(old.path(), true))) return code;
    if ((code = CopyRetainedData(temp.handle(), source))) return code;
    if ((code = temp.Finish(source->root))) return code;
    return temp.Replace(old);
}
