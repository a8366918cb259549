#pragma once

#include "common/args.h"
#include "unit/support/temp_directory.h"
#include "util/fs.h"

#include <fstream>
#include <sstream>
#include <string>

namespace wallet::keytest {

/// A device program that answers each command with the text of a file named after the command, and notes every call.
/// It is the process's -signer while the object lives, and reports one device until told otherwise. A signing request
/// comes on its input and is answered from "signtx"; while `Hold` is in force, the device waits before it answers a
/// signing or a display, as one waits for its user.
class AnsweringDevice
{
public:
    AnsweringDevice()
    {
        std::ofstream{m_directory / "device.py"}
            << "import pathlib, sys, time\n"
               "here = pathlib.Path(sys.argv[0]).parent\n"
               "with open(here / 'calls', 'a') as calls: calls.write(' '.join(sys.argv[1:]) + '\\n')\n"
               "if '--stdin' in sys.argv:\n"
               "    sys.stdin.read()\n"
               "    (here / 'asked').touch()\n"
               "    while (here / 'hold').exists(): time.sleep(0.05)\n"
               "    print((here / 'signtx').read_text())\n"
               "    sys.exit(0)\n"
               "commands = ('enumerate', 'getdescriptors', 'displayaddress')\n"
               "command = [a for a in sys.argv[1:] if a in commands][0]\n"
               "if command == 'displayaddress':\n"
               "    (here / 'asked').touch()\n"
               "    while (here / 'hold').exists(): time.sleep(0.05)\n"
               "print((here / command).read_text())\n";
        Answer("enumerate", R"([{"fingerprint": "00000001", "model": "test"}])");
        gArgs.ForceSetArg("-signer", "python3 " + PathToUtf8String(m_directory / "device.py"));
    }
    ~AnsweringDevice() { gArgs.ClearArgs(); }
    AnsweringDevice(const AnsweringDevice&) = delete;
    AnsweringDevice& operator=(const AnsweringDevice&) = delete;

    void Answer(const std::string& command, const std::string& text) { std::ofstream{m_directory / command} << text; }

    /// Signing requests and displays wait until `Release`.
    void Hold() { std::ofstream{m_directory / "hold"}; }
    void Release() { fs::remove(m_directory / "hold"); }
    /// Whether a signing request or a display has come.
    bool Asked() const { return fs::exists(m_directory / "asked"); }

    /// The arguments of each call so far, a line each.
    std::string Calls() const
    {
        std::ifstream file{m_directory / "calls"};
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    TempDirectory m_directory;
};

} // namespace wallet::keytest
