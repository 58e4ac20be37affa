/*
 * Turns a lock file's content into a process id, trying decimal text before a raw int.
 */
#include "LockFile.h"

#include <climits>
#include <cstring>

namespace {

// Blanks, up to ten digits, then only blanks and newlines: -1 when the
// content is not of that form.
long long TextPid(const std::string& content)
{
    size_t at = content.find_first_not_of(' ');
    long long pid = 0;
    int digits = 0;
    for (; at < content.size() && content[at] >= '0' && content[at] <= '9'; ++at) {
        // Ten digits fit a long long, so pid cannot overflow.
        if (++digits > 10)
            return -1;
        pid = pid * 10 + (content[at] - '0');
    }
    if (digits == 0 || content.find_first_not_of(" \n", at) != std::string::npos)
        return -1;
    return pid;
}

} // namespace

long LockFileOwner(const std::string& content)
{
    if (content.empty() || content.size() > size_t(kLockFileMaxBytes))
        return 0;
    // Text goes first because "1234" is also four bytes long; a text number outside 1 to INT_MAX
    // gives 0 without a binary try.
    const long long text = TextPid(content);
    if (text >= 0)
        return text > 0 && text <= INT_MAX ? long(text) : 0;
    if (content.size() == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    return 0;
}
