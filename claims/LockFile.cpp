#include "LockFile.h"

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
    long long pid = TextPid(content);
    if (pid < 0 && content.size() == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        pid = binary;
    }
    return pid > 0 && pid <= kMaxProcessId ? long(pid) : 0;
}
