#pragma once

#include "json/json_value.h"

#include <cstdint>
#include <string>
#include <vector>

class PartiallySignedTransaction;

/// A device that keeps its keys to itself, reached through a program that doc/external-signer.md describes.
/// Each operation runs that program once and waits for it without a time limit. If it cannot be started, fails, or
/// prints no JSON, the operation throws `std::runtime_error`.
class ExternalSigner
{
public:
    ExternalSigner(std::vector<std::string> command, std::string chain, std::string fingerprint, std::string name);

    /// Appends the devices that `command` reports and that `signers` does not hold yet, and returns true.
    /// Throws `std::runtime_error` if the answer is malformed or reports an error.
    static bool Enumerate(const std::string& command, std::vector<ExternalSigner>& signers, const std::string& chain);

    /// These two return the program's answer unexamined.
    JsonValue DisplayAddress(const std::string& descriptor) const;
    JsonValue GetDescriptors(int32_t account) const;

    /// Replaces `psbt` by the device's version of it, or sets `error` and returns false.
    /// The device is not asked unless some input has a key that descends from it.
    bool SignTransaction(PartiallySignedTransaction& psbt, std::string& error) const;

private:
    std::vector<std::string> NetworkArg() const { return {"--chain", m_chain}; }
    /// The arguments that select this device and its chain.
    std::vector<std::string> DeviceArgs() const;

    std::vector<std::string> m_command;
    std::string m_chain;

public:
    /// Of the master key: eight hexadecimal digits, as the program wrote them.
    std::string m_fingerprint;
    /// The model, or empty.
    std::string m_name;
};
