#pragma once

// What the commands that scan for descriptors share.

#include "rpc/method.h"
#include "script/script.h"

#include <atomic>
#include <functional>
#include <set>

/// Lets one scan of a kind run at a time, and other threads ask it to stop.
class ScanSlot
{
public:
    /// Serves the argument "action" of a scanning command. `scan` runs with the slot taken and is given the scan
    /// objects; `describe_progress` is called only while a scan is running.
    JsonValue Serve(const RPCCall& call, const std::function<JsonValue(const JsonValue& scan_objects)>& scan,
                    const std::function<JsonValue()>& describe_progress);

    /// For the running scan to poll.
    bool AbortRequested() const { return m_state == State::ABORTING; }

    /// In percent. It is 0 whenever a scan begins.
    int Progress() const { return m_progress; }
    void SetProgress(int percent) { m_progress = percent; }

private:
    enum class State { IDLE, RUNNING, ABORTING };
    class Reservation;

    /// False if there is no scan to abort.
    bool RequestAbort();

    std::atomic<State> m_state{State::IDLE};
    std::atomic<int> m_progress{0};
};

/// All output scripts that an array of scan objects describes. Throws as `ExpandScanObject` does.
std::set<CScript> ExpandScanObjects(const JsonValue& scan_objects);

RPCArg ScanActionArg();
/// An array of descriptors, each of which may come with a range.
RPCArg ScanObjectsArg(RPCArg::Requirement requirement, std::string_view description);
/// The same for a command that needs it only to start a scan.
RPCArg ScanObjectsArg();

RPCResult ScanAbortResult();
RPCResult ScanStatusIdleResult();
/// `more` are the members that follow "progress".
RPCResult ScanStatusProgressResult(RPCResults more = {});
