// The link on Windows, driven step by step from tests/windows/wine_link_test.py,
// which runs this under Wine with pseudo-terminals mapped as COM ports and
// checks what reaches them:
//   win_link_check send PORT          three servo commands
//   win_link_check open PORT          open and close; the failure if any
//   win_link_check closed             a command with no port open
//   win_link_check twice PORT         Open and Close twice each
//   win_link_check setport FROM TO    open FROM, then SetPort(TO), one command
//   win_link_check gone PORT          open, say "open", wait for a line on
//                                     standard input, then one command; its
//                                     failure, then Close's ("closed" if
//                                     none), then wait for another line, and
//                                     open and send again
//   win_link_check probe              the names COM1-COM16 the probe lists
//   win_link_check describe PORT      registers a port device whose name is
//                                     not ASCII under PORT, and prints what
//                                     the list says of PORT, as UTF-8 in hex
// Prints "ok" or the failure text, one line each step.
#include "ComPort.h"
#include "GermanPortWin32.h"
#include "ServoCommand.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void Say(const std::string& line)
{
    std::cout << line << std::endl;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string step = argc > 1 ? argv[1] : "";
    const std::string port = argc > 2 ? argv[2] : "";
    try {
        TComPort link;
        if (step == "send") {
            link.SetPort(port);
            link.Open();
            SendServoCommand(link, {0x0B, 3, 0xC8, 0x14});
            SendServoCommand(link, {0, 8, 250, 0});
            SendServoCommand(link, {15, 1, 50, 255});
        } else if (step == "open") {
            link.SetPort(port);
            link.Open();
            link.Close();
        } else if (step == "closed") {
            SendServoCommand(link, {1, 1, 150, 1});
        } else if (step == "twice") {
            link.SetPort(port);
            link.Close();
            link.Open();
            link.Open();
            link.Close();
            link.Close();
            if (link.Connected())
                return Say("still open"), 1;
        } else if (step == "setport") {
            link.SetPort(port);
            link.Open();
            link.SetPort(argc > 3 ? argv[3] : "");
            if (!link.Connected())
                return Say("closed after SetPort"), 1;
            SendServoCommand(link, {1, 2, 3, 4});
        } else if (step == "gone") {
            link.SetPort(port);
            link.Open();
            Say("open");
            std::string line;
            std::getline(std::cin, line);
            std::string failure = "sent";
            try {
                SendServoCommand(link, {1, 2, 3, 4});
            } catch (const Exception& e) {
                failure = e.Message();
            }
            Say(failure);
            try {
                link.Close();
                Say("closed");
            } catch (const Exception& e) {
                Say(e.Message());
            }
            if (link.Connected())
                return Say("still open"), 1;
            std::getline(std::cin, line);
            link.Open();
            SendServoCommand(link, {5, 6, 7, 8});
        } else if (step == "describe") {
            std::string hex;
            const bool made = WithGermanPort(port, [&] {
                for (unsigned char c : link.Names().Describe(port))
                    hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
            });
            return Say(made ? hex : "no device made"), made ? 0 : 1;
        } else if (step == "probe") {
            std::string listed;
            for (const PortInfo& port : link.AvailablePorts())
                listed += (listed.empty() ? "" : " ") + port.name;
            return Say(listed), 0;
        } else {
            return Say("unknown step"), 2;
        }
        Say("ok");
    } catch (const Exception& e) {
        Say(e.Message());
    }
    return 0;
}
