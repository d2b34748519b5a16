// Destination on Windows: every folder walked is opened without following a
// reparse point and held without FILE_SHARE_DELETE, so that nobody can
// rename it or put a link in its place while pak works below it; files are
// staged in a folder only the current user may enter, on the volume they
// land on, and put in place with MoveFileEx, which replaces a link at the
// name rather than following it. A staging folder too is held without
// FILE_SHARE_DELETE while it lives: that tells a live run's from one a
// killed run left.
// Paths are UTF-8 and reach the system through its wide functions, in the
// "\\?\" form when long (hostlib::WidePath).
#ifdef _WIN32

#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <deque>
#include <vector>
#include <set>
#include <utility>

#include "cli/cli.h"
#include "cli/dest.h"
#include "cli/dest_common.h"
#include "cli/os.h"
#include "cli/path_rules.h"
#include "cli/text.h"
#include "hostlib/wide.h"

namespace {

using hostlib::WidePath;

const char kStaged[] = "entry";

using Identity = std::pair<DWORD, uint64_t>;
Identity IdentityOf(const BY_HANDLE_FILE_INFORMATION& i) {
    return {i.dwVolumeSerialNumber, uint64_t(i.nFileIndexHigh) << 32 | i.nFileIndexLow};
}

std::string ErrorText(DWORD code) { return hostlib::SystemMessage(code); }

// A folder held open: it cannot be renamed or removed until closed.
HANDLE HoldFolder(const std::string& path, DWORD access, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (!GetFileInformationByHandle(h, info) || (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// The path of what a handle holds on its volume, links resolved. Not
// GetFinalPathNameByHandle: Wine's fails for paths past MAX_PATH.
std::wstring FinalPath(HANDLE h) {
    std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 65536);
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (!GetFileInformationByHandleEx(h, FileNameInfo, info, DWORD(buffer.size()))) return L"";
    return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

// The folder held is the one called name in parent: Wine shows a Unix
// symbolic link as the folder it leads to, not as a reparse point.
bool IsChild(HANDLE folder, HANDLE parent, const std::string& name) {
    std::wstring mine = FinalPath(folder), theirs = FinalPath(parent);
    hostlib::WideString own;
    BY_HANDLE_FILE_INFORMATION a, b;
    if (mine.empty() || theirs.empty() || !hostlib::Utf8ToWide(name, &own) || !GetFileInformationByHandle(folder, &a) ||
        !GetFileInformationByHandle(parent, &b) || a.dwVolumeSerialNumber != b.dwVolumeSerialNumber)
        return false;
    if (theirs.back() != L'\\') theirs += L'\\';
    return _wcsicmp(mine.c_str(), (theirs + std::wstring(own.begin(), own.end())).c_str()) == 0;
}

bool Describe(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE h = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

// Full control for the current user alone, not inherited from the parent.
class PrivateSecurity {
public:
    PrivateSecurity() {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD n = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &n);
        std::string buffer(n, '\0');
        char* sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.data(), n, &n) &&
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            std::string sddl = std::string("D:P(A;OICI;FA;;;") + sid + ")";
            LocalFree(sid);
            ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
        }
        CloseHandle(token);
        attributes_ = {sizeof attributes_, descriptor_, FALSE};
    }
    ~PrivateSecurity() { LocalFree(descriptor_); }
    SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_ = {};
};

// A file moved in keeps the security of the private staging folder; it gets
// what its new folder passes on, as a file made there would. The file is
// held without FILE_SHARE_DELETE meanwhile, so the name cannot be given to
// another file between the check of its identity and the change.
void InheritSecurity(const std::string& path, const Identity& id) {
    std::wstring wide = WidePath(path);
    HANDLE pin = CreateFileW(wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (pin == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    ACL empty;
    if (GetFileInformationByHandle(pin, &info) && IdentityOf(info) == id &&
        InitializeAcl(&empty, sizeof empty, ACL_REVISION)) {
        SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &empty, nullptr);
    }
    CloseHandle(pin);
}

// The current user's SIDs that own what they create: the user, and the
// token's default owner (for an elevated administrator, the Administrators group).
class OwnSids {
public:
    OwnSids() {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        Read(token, TokenUser, &user_);
        Read(token, TokenOwner, &owner_);
        CloseHandle(token);
    }
    bool Owns(PSID sid) const {
        auto is = [&](const std::string& b) { return !b.empty() && EqualSid(sid, Sid(b)); };
        return sid && (is(user_) || is(owner_));
    }

private:
    // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
    static PSID Sid(const std::string& b) { return *reinterpret_cast<PSID const*>(b.data()); }
    static void Read(HANDLE token, TOKEN_INFORMATION_CLASS what, std::string* out) {
        DWORD n = 0;
        GetTokenInformation(token, what, nullptr, 0, &n);
        out->assign(n, '\0');
        if (n == 0 || !GetTokenInformation(token, what, out->data(), n, &n)) out->clear();
    }
    std::string user_, owner_;
};

// Whether the run of pak that made a staging folder (at the time given) may
// still be running: a process of that id that has not ended and began
// before the folder was made. Only a process known gone is taken for gone.
bool MayRun(DWORD pid, const FILETIME& made) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    FILETIME start, end, kernel, user;
    bool runs = !GetExitCodeProcess(p, &code) || code == STILL_ACTIVE;
    if (runs && GetProcessTimes(p, &start, &end, &kernel, &user) && CompareFileTime(&start, &made) > 0)
        runs = false;  // the id was given to a later process
    CloseHandle(p);
    return runs;
}

// Removes, from the folder parent, the staging folders that runs of pak
// killed before they could clean up left there: only what provably is one:
// pak's naming, a folder of this user that no process holds (a run holds
// its own without FILE_SHARE_DELETE, so it cannot be opened for deleting)
// and no live process of that id made, holding nothing but the staged file.
void RemoveLeftStages(const std::string& parent) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(WidePath(JoinPath(parent, ".pak-*")).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    OwnSids mine;
    do {
        std::string name = hostlib::WideToUtf8(hostlib::WideView(found.cFileName));
        DWORD pid = DWORD(StagePid(name));
        // This process's own id too: Windows gives ids again soon, and a folder
        // made before this process began is not its own.
        if (pid == 0 || !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        std::string path = JoinPath(parent, name);
        const DWORD access = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL;
        HANDLE h = CreateFileW(WidePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        BY_HANDLE_FILE_INFORMATION info;
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) ==
                ERROR_SUCCESS &&
            mine.Owns(owner) && !MayRun(pid, info.ftCreationTime)) {
            // Held without FILE_SHARE_DELETE: the folder stays where it is meanwhile.
            DeleteFileW(WidePath(JoinPath(path, kStaged)).c_str());
            FILE_DISPOSITION_INFO gone = {TRUE};
            SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);  // fails unless empty
        }
        if (sd) LocalFree(sd);
        CloseHandle(h);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// Copies a staged file into another staging folder with its times: when a
// move showed that the first is on another volume.
bool CopyStaged(const std::string& from, const std::string& to) {
    std::wstring source = WidePath(from), target = WidePath(to);
    if (!CopyFileW(source.c_str(), target.c_str(), TRUE)) return false;
    FILETIME created, accessed, written;
    HANDLE in = CreateFileW(source.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    HANDLE out = CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
              GetFileTime(in, &created, &accessed, &written) && SetFileTime(out, &created, &accessed, &written);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!ok) DeleteFileW(target.c_str());
    return ok;
}

bool MakeDirs(const std::string& path) {
    DWORD a = GetFileAttributesW(WidePath(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos && cut > 0 && path[cut - 1] != ':' && !MakeDirs(path.substr(0, cut))) return false;
    return CreateDirectoryW(WidePath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

struct Destination::Impl {
    // The volume a folder is on; anchor marks a folder that a move showed to
    // be on a volume of its own where the serial numbers did not tell.
    struct Volume {
        DWORD serial;
        uint64_t anchor;
        bool operator==(const Volume& o) const { return serial == o.serial && anchor == o.anchor; }
    };
    struct Level {
        std::string name, path;
        HANDLE handle;
        Volume mount;
        uint64_t index;  // the folder's file index
    };
    struct Stage {
        std::string path;
        HANDLE handle;
        Identity id;
        Volume mount;
    };

    std::vector<Level> chain;  // the destination, then the folders entered
    std::deque<Stage> stages;  // elements stay where they are
    Stage* current = nullptr;
    bool haveArchive = false;
    Identity archive;
    std::shared_ptr<PlacedFiles<Identity>> placed = std::make_shared<PlacedFiles<Identity>>();

    ~Impl() { Clean(); }

    static bool IsStage(const Identity& id) { return OwnStages<Identity>::Get().Has(id); }

    void CloseLast() {
        CloseHandle(chain.back().handle);
        chain.pop_back();
    }

    bool OpenNext(const std::string& name, std::string* error) {
        const Level& parent = chain.back();
        std::string path = JoinPath(parent.path, name);
        if (const char* why = WindowsNameProblem(name)) {
            *error = path + ": " + why + ", not created";
            return false;
        }
        CreateDirectoryW(WidePath(path).c_str(), nullptr);  // fails when it is there
        BY_HANDLE_FILE_INFORMATION info;
        HANDLE h = HoldFolder(path, 0, &info);
        if (h != INVALID_HANDLE_VALUE && !IsChild(h, parent.handle, name)) {
            CloseHandle(h);
            *error = path + " is a link, not followed";
            return false;
        }
        if (h == INVALID_HANDLE_VALUE) {
            DWORD a = GetFileAttributesW(WidePath(path).c_str());
            *error = a == INVALID_FILE_ATTRIBUTES               ? "cannot create the folder " + path
                     : (a & FILE_ATTRIBUTE_REPARSE_POINT)      ? path + " is a link (reparse point), not followed"
                     : !(a & FILE_ATTRIBUTE_DIRECTORY)         ? path + " is in the way (not a folder)"
                                                               : "cannot open the folder " + path;
            return false;
        }
        if (IsStage(IdentityOf(info))) {
            CloseHandle(h);
            *error = path + " is pak's staging folder";
            return false;
        }
        Volume mount = {info.dwVolumeSerialNumber, 0};
        if (mount.serial == parent.mount.serial) mount.anchor = parent.mount.anchor;
        chain.push_back({name, path, h, mount, IdentityOf(info).second});
        return true;
    }

    // A new private folder in the folder chain[level]; *refused gets the
    // system's error, or 0 when no folder of pak's could be had.
    Stage* MakeStage(size_t level, unsigned long* refused) {
        static unsigned serial = 0;
        OwnStages<Identity>& own = OwnStages<Identity>::Get();
        std::lock_guard<std::mutex> hold(own.lock);
        PrivateSecurity security;
        const std::string& parent = chain[level].path;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string path = JoinPath(parent, StageName(GetCurrentProcessId(), ++serial, GetTickCount()));
            if (!CreateDirectoryW(WidePath(path).c_str(), security.get())) {
                if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
                *refused = GetLastError();
                return nullptr;
            }
            BY_HANDLE_FILE_INFORMATION info;
            HANDLE h = HoldFolder(path, 0, &info);
            if (h != INVALID_HANDLE_VALUE) {
                stages.push_back({path, h, IdentityOf(info), chain[level].mount});
                own.ids.insert(IdentityOf(info));
                RemoveLeftStages(parent);
                return &stages.back();
            }
        }
        *refused = 0;
        return nullptr;
    }

    const std::string& FolderShown(size_t level) const { return chain[level].path; }
    static std::string RefusalText(unsigned long code) { return ErrorText(code); }

    // A move across volumes failed: the folder entered is on a volume of its
    // own, and the file goes through a staging folder made there.
    bool Restage(std::string* error) {
        Level& here = chain.back();
        if (here.mount.anchor == here.index) return false;
        here.mount.anchor = here.index;
        std::string from = StagedPath();
        Stage* to = StageOnMount(*this, error);
        if (!to) return false;
        if (!CopyStaged(from, JoinPath(to->path, kStaged))) {
            *error = "cannot copy the file to " + here.path + ": " + ErrorText(GetLastError());
            return false;
        }
        DeleteFileW(WidePath(from).c_str());
        current = to;
        return true;
    }

    std::string StagedPath() const { return JoinPath(current->path, kStaged); }

    void RemoveStages() {
        for (Stage& s : stages) {
            DeleteFileW(WidePath(JoinPath(s.path, kStaged)).c_str());
            CloseHandle(s.handle);
            OwnStages<Identity>::Get().RemoveAndForget(s.id, [&] { RemoveDirectoryW(WidePath(s.path).c_str()); });
        }
        stages.clear();
        current = nullptr;
    }

    void Clean() {
        RemoveStages();
        for (Level& l : chain) CloseHandle(l.handle);
        chain.clear();
    }
};

Destination::Destination() : impl_(new Impl) {}
Destination::~Destination() = default;

bool Destination::Open(const std::string& dir, const std::string& archive, std::string* error) {
    Impl& d = *impl_;
    hostlib::WideString named;
    std::wstring full(32768, L'\0');
    DWORD n = hostlib::Utf8ToWide(dir, &named)
                  ? GetFullPathNameW(std::wstring(named.begin(), named.end()).c_str(), DWORD(full.size()), full.data(),
                                     nullptr)
                  : 0;
    std::string path = n > 0 && n < full.size() ? hostlib::WideToUtf8(hostlib::WideView(full.data(), n)) : dir;
    // The folder the user named is followed like any path they give.
    HANDLE h = MakeDirs(path) ? CreateFileW(WidePath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                              : INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        *error = dir + ": cannot create or open the folder";
        return false;
    }
    d.chain.push_back({"", path, h, {info.dwVolumeSerialNumber, 0}, IdentityOf(info).second});
    BY_HANDLE_FILE_INFORMATION a;
    HANDLE f = CreateFileW(WidePath(archive).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        if ((d.haveArchive = GetFileInformationByHandle(f, &a) != 0)) d.archive = IdentityOf(a);
        CloseHandle(f);
    }
    return true;
}

bool Destination::OpenScratch(std::string* error) {
    std::string path;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = hostlib::MakeScratchDir(&path, "pak-") ? HoldFolder(path, 0, &info) : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot create a scratch folder";
        return false;
    }
    impl_->stages.push_back({path, h, IdentityOf(info), {}});
    return true;
}

bool Destination::OpenBeside(const Destination& first, std::string* error) {
    const Impl& f = *first.impl_;
    if (f.chain.empty()) return OpenScratch(error);
    Impl& d = *impl_;
    const Impl::Level& top = f.chain.front();
    HANDLE h;
    if (!DuplicateHandle(GetCurrentProcess(), top.handle, GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        *error = top.path + ": cannot open the folder again: " + ErrorText(GetLastError());
        return false;
    }
    d.chain.push_back({"", top.path, h, top.mount, top.index});
    d.haveArchive = f.haveArchive;
    d.archive = f.archive;
    d.placed = f.placed;
    return true;
}

bool Destination::SeveralAtOnce() { return true; }

bool Destination::Enter(const std::vector<std::string>& parts, size_t count, std::string* error) {
    return EnterFolders(*impl_, parts, count, error);
}

bool Destination::Stage(std::string* destName, std::string* error) {
    Impl& d = *impl_;
    d.current = StageOnMount(d, error);
    if (!d.current) return false;
    *destName = d.StagedPath();  // empty: Place and Discard take the staged file away
    return true;
}

bool Destination::Place(const std::string& name, std::string* error) {
    Impl& d = *impl_;
    std::lock_guard<std::mutex> hold(d.placed->lock);
    BY_HANDLE_FILE_INFORMATION staged, old;
    if (!d.current || d.chain.empty() || !Describe(d.StagedPath(), &staged)) {
        Discard();
        *error = "the plugin wrote no file";
        return false;
    }
    std::string target = JoinPath(d.chain.back().path, name);
    if (const char* problem = WindowsNameProblem(name)) {
        Discard();
        *error = target + ": " + problem + ", not written";
        return false;
    }
    const char* why = nullptr;
    if (Describe(target, &old)) {
        why = KeepsItsPlace(old.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY,
                            d.haveArchive && IdentityOf(old) == d.archive, d.placed->files.count(IdentityOf(old)),
                            old.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
    }
    if (why) {
        Discard();
        *error = target + " " + why + "; left as it was";
        return false;
    }
    auto move = [&] {
        return MoveFileExW(WidePath(d.StagedPath()).c_str(), WidePath(target).c_str(), MOVEFILE_REPLACE_EXISTING);
    };
    bool moved = move();
    if (!moved && GetLastError() == ERROR_NOT_SAME_DEVICE) {
        std::string why;
        if (!d.Restage(&why) || !Describe(d.StagedPath(), &staged)) {
            Discard();
            *error = why.empty() ? "cannot put the file at " + target + ": " + ErrorText(ERROR_NOT_SAME_DEVICE) : why;
            return false;
        }
        moved = move();
    }
    if (!moved) {
        std::string text = ErrorText(GetLastError());
        Discard();
        *error = "cannot put the file at " + target + ": " + text;
        return false;
    }
    d.placed->files.insert(IdentityOf(staged));
    d.current = nullptr;
    InheritSecurity(target, IdentityOf(staged));
    return true;
}

void Destination::Discard() {
    Impl& d = *impl_;
    if (d.current) DeleteFileW(WidePath(d.StagedPath()).c_str());
    d.current = nullptr;
}

void Destination::SetFolderTime(const std::vector<std::string>& parts, const DosTime& t) {
    SYSTEMTIME st = {};
    st.wYear = WORD(t.year), st.wMonth = WORD(t.month), st.wDay = WORD(t.day);
    st.wHour = WORD(t.hour), st.wMinute = WORD(t.minute), st.wSecond = WORD(t.second);
    FILETIME local, utc;
    if (impl_->chain.empty() || !SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) return;
    // The last folder is opened to be changed.
    std::vector<HANDLE> held = {impl_->chain.front().handle};
    std::string path = impl_->chain.front().path;
    bool ok = true;
    for (size_t k = 0; ok && k < parts.size(); ++k) {
        path = JoinPath(path, parts[k]);
        BY_HANDLE_FILE_INFORMATION info;
        HANDLE h = HoldFolder(path, k + 1 == parts.size() ? FILE_WRITE_ATTRIBUTES : 0, &info);
        if (h != INVALID_HANDLE_VALUE) held.push_back(h);
        ok = h != INVALID_HANDLE_VALUE && IsChild(h, held[held.size() - 2], parts[k]);
    }
    if (ok) SetFileTime(held.back(), nullptr, nullptr, &utc);
    for (size_t k = 1; k < held.size(); ++k) CloseHandle(held[k]);
}

void Destination::RemoveStages() { impl_->RemoveStages(); }

void Destination::Close() { impl_->Clean(); }

#endif
