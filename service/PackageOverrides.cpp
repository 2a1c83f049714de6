#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG

#include "PackageOverrides.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <log/log.h>

#include "AppInfo.h"

namespace android {

namespace {

constexpr char kHeader[] = "# package overrides of OrvexaService: NAME game|non-game, one a line";
constexpr char kEndWord[] = "end ";
// A whole file of kMaxEntries names of the longest length fits well within this; anything
// larger is no file this service wrote.
constexpr size_t kLargestFile = 4u << 20;

std::atomic<void (*)()> sBeforeRename{nullptr};

const char* verdictWord(int32_t verdict) { return verdict == kModeGame ? "game" : "non-game"; }

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Makes the file's folder and its parent where they are missing (the device root's data/ on a
// fresh device), owner-only.
bool makeFolders(const std::string& folder, std::string* error) {
    for (const std::string& dir : {folderOf(folder), folder}) {
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot make " + dir + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

bool writeText(int fd, const std::string& text) {
    return base::WriteFully(fd, text.data(), text.size());
}

// The file's text, false with the reason when it cannot be read; a missing file is empty.
bool readFile(const std::string& path, std::string* text, bool* missing, std::string* problem) {
    *missing = false;
    base::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            *missing = true;
            return true;
        }
        *problem = std::string("cannot open it: ") + strerror(errno);
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *problem = std::string("cannot read it: ") + strerror(errno);
            return false;
        }
        if (n == 0) return true;
        text->append(buffer, size_t(n));
        if (text->size() > kLargestFile) {
            *problem = "it is larger than " + std::to_string(kLargestFile) + " bytes";
            return false;
        }
    }
}

void apply(std::map<std::string, int32_t>* entries, const std::string& package, int32_t verdict) {
    if (verdict == kNoOverride) {
        entries->erase(package);
    } else {
        (*entries)[package] = verdict;
    }
}

}  // namespace

void PackageOverrides::setBeforeRenameHook(void (*hook)()) { sBeforeRename.store(hook); }

std::string PackageOverrides::nameProblem(const std::string& package) {
    if (package.empty()) return "a package name is not empty";
    if (package.size() > kMaxNameLength) {
        return "a package name of " + std::to_string(package.size()) + " bytes is longer than " +
               std::to_string(kMaxNameLength);
    }
    for (unsigned char c : package) {
        if (c <= ' ' || c == 0x7f) return "a package name has no spaces or control characters";
    }
    return "";
}

std::string PackageOverrides::format(const std::map<std::string, int32_t>& entries) {
    std::string text = std::string(kHeader) + "\n";
    for (const auto& entry : entries) {
        text += entry.first + " " + verdictWord(entry.second) + "\n";
    }
    // The count last: a file cut short anywhere lacks it or disagrees with it.
    text += kEndWord + std::to_string(entries.size()) + "\n";
    return text;
}

bool PackageOverrides::parse(const std::string& text, std::map<std::string, int32_t>* entries,
                             std::string* problem) {
    entries->clear();
    size_t start = 0;
    size_t number = 0;
    bool ended = false;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ++number;
        const std::string where = "line " + std::to_string(number);
        if (end == std::string::npos) {
            *problem = where + " has no line end";
            return false;
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (ended) {
            *problem = where + " follows the end";
            return false;
        }
        if (number == 1) {
            if (line != kHeader) {
                *problem = "line 1 is not the header";
                return false;
            }
            continue;
        }
        if (line.compare(0, sizeof(kEndWord) - 1, kEndWord) == 0) {
            if (line.substr(sizeof(kEndWord) - 1) != std::to_string(entries->size())) {
                *problem = where + " counts other than the " + std::to_string(entries->size()) +
                           " overrides above it";
                return false;
            }
            ended = true;
            continue;
        }
        const size_t space = line.rfind(' ');
        const std::string name = space == std::string::npos ? line : line.substr(0, space);
        const std::string word = space == std::string::npos ? "" : line.substr(space + 1);
        const std::string bad = nameProblem(name);
        if (!bad.empty() || (word != "game" && word != "non-game")) {
            *problem = where + " is not \"NAME game\" or \"NAME non-game\"";
            return false;
        }
        if (entries->size() >= kMaxEntries || entries->count(name) != 0) {
            *problem = where + (entries->count(name) != 0 ? " repeats a package"
                                                          : " is past the bound of entries");
            return false;
        }
        (*entries)[name] = word == "game" ? kModeGame : kModeNonGame;
    }
    if (!ended) {
        *problem = "the file ends before its count";
        return false;
    }
    return true;
}

status_t PackageOverrides::open(const std::string& path) {
    AutoMutex writing(mWriteLock);
    mPath = path;
    std::string text, problem;
    bool missing = false;
    std::map<std::string, int32_t> entries;
    status_t result = NO_ERROR;
    if (!readFile(path, &text, &missing, &problem) ||
        (!missing && !parse(text, &entries, &problem))) {
        entries.clear();
        const std::string aside = path + ".damaged";
        if (rename(path.c_str(), aside.c_str()) == 0) {
            ALOGE(OXA_LINE_OVERRIDES_DAMAGED, path.c_str(), problem.c_str(), aside.c_str());
        } else {
            ALOGE(OXA_LINE_OVERRIDES_DAMAGED_KEPT, path.c_str(), problem.c_str(), aside.c_str(),
                  strerror(errno));
        }
        result = BAD_VALUE;
    }
    {
        AutoMutex lock(mLock);
        mEntries = entries;
    }
    for (const auto& entry : entries) {
        ALOGD(OXA_LINE_OVERRIDE_SET, entry.first.c_str(), verdictWord(entry.second));
    }
    return result;
}

status_t PackageOverrides::set(const std::string& package, int32_t verdict, std::string* error,
                               bool* changed, bool logChange) {
    if (changed != nullptr) *changed = false;
    const std::string bad = nameProblem(package);
    if (!bad.empty()) {
        *error = bad;
        return BAD_VALUE;
    }
    if (verdict != kModeGame && verdict != kModeNonGame && verdict != kNoOverride) {
        *error = "an override is game or non-game";
        return BAD_VALUE;
    }
    AutoMutex writing(mWriteLock);
    int32_t before;
    size_t count;
    {
        AutoMutex lock(mLock);
        const auto found = mEntries.find(package);
        before = found == mEntries.end() ? kNoOverride : found->second;
        count = mEntries.size();
    }
    if (before == verdict) return NO_ERROR;
    if (before == kNoOverride && count >= kMaxEntries) {
        *error = "already " + std::to_string(kMaxEntries) +
                 " overrides, the most kept; clear one first";
        return NO_MEMORY;
    }
    if (!mPath.empty()) {
        // Only this thread changes the entries while it holds mWriteLock, so the copy stays
        // what the file is written from.
        std::map<std::string, int32_t> entries;
        {
            AutoMutex lock(mLock);
            entries = mEntries;
        }
        apply(&entries, package, verdict);
        const status_t written = writeFile(entries, error);
        if (written != NO_ERROR) return written;
    }
    {
        AutoMutex lock(mLock);
        apply(&mEntries, package, verdict);
    }
    if (logChange && verdict == kNoOverride) {
        ALOGD(OXA_LINE_OVERRIDE_CLEARED, package.c_str());
    } else if (logChange) {
        ALOGD(OXA_LINE_OVERRIDE_SET, package.c_str(), verdictWord(verdict));
    }
    if (changed != nullptr) *changed = true;
    return NO_ERROR;
}

status_t PackageOverrides::writeFile(const std::map<std::string, int32_t>& entries,
                                     std::string* error) {
    const std::string folder = folderOf(mPath);
    const std::string temporary = mPath + ".tmp";
    if (!makeFolders(folder, error)) {
        ALOGE("package overrides: %s", error->c_str());
        return UNKNOWN_ERROR;
    }
    {
        // O_NOFOLLOW and O_TRUNC: a leftover of a write that was cut off is written over,
        // and a link put in its place is refused, not followed.
        base::unique_fd fd(::open(temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0 || !writeText(fd.get(), format(entries)) || fsync(fd.get()) != 0) {
            *error = "cannot write " + temporary + ": " + strerror(errno);
            ALOGE("package overrides: %s", error->c_str());
            unlink(temporary.c_str());
            return UNKNOWN_ERROR;
        }
    }
    if (void (*hook)() = sBeforeRename.load()) hook();
    if (rename(temporary.c_str(), mPath.c_str()) != 0) {
        *error = "cannot rename " + temporary + " to " + mPath + ": " + strerror(errno);
        ALOGE("package overrides: %s", error->c_str());
        unlink(temporary.c_str());
        return UNKNOWN_ERROR;
    }
    // The rename is durable only once the folder is: without this a power cut could bring the
    // old name back after the new file was reported written.
    base::unique_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || fsync(dir.get()) != 0) {
        ALOGW("package overrides: cannot flush the folder %s: %s", folder.c_str(), strerror(errno));
    }
    return NO_ERROR;
}

int32_t PackageOverrides::find(const std::string& package) const {
    AutoMutex lock(mLock);
    const auto found = mEntries.find(package);
    return found == mEntries.end() ? kNoOverride : found->second;
}

std::vector<std::pair<std::string, int32_t>> PackageOverrides::list() const {
    AutoMutex lock(mLock);
    return std::vector<std::pair<std::string, int32_t>>(mEntries.begin(), mEntries.end());
}

}  // namespace android
