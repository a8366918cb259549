/*
 * Coordinates scans through a slot that one scan can hold at a time, and supplies the descriptor
 * expansion and help entries that scanning commands share. Serve answers "status" and "abort"
 * without taking the slot, so other threads can call it during a scan, and takes the slot for
 * "start" through a Reservation. The threads meet only in two atomics, the state and the progress.
 * An abort is a request: it changes the state, and the scan has to poll for it.
 */
#include "rpc/methods/blockchain/scan.h"

#include "rpc/parsers.h"
#include "script/signing_provider.h"
#include "util/format.h"

#include <utility>

/// Holds the slot for as long as it lives.
class ScanSlot::Reservation
{
public:
    explicit Reservation(ScanSlot& slot) : m_slot{slot}
    {
        State expected{State::IDLE};
        // Testing and taking the slot is one atomic step, so of two simultaneous starts only one
        // succeeds. A scan that is still winding down in ABORTING also blocks a new one. When this
        // throws, the destructor does not run, so the other scan's state stays as it was.
        if (!m_slot.m_state.compare_exchange_strong(expected, State::RUNNING)) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     "Scan already in progress, use action \"abort\" or \"status\"");
        }
    }

    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    ~Reservation()
    {
        // Progress is cleared before the slot is released. In the opposite order, a new scan could
        // start in between and have its progress overwritten with 0.
        m_slot.m_progress = 0;
        m_slot.m_state = State::IDLE;
    }

private:
    ScanSlot& m_slot;
};

bool ScanSlot::RequestAbort()
{
    State found{State::RUNNING};
    // The exchange leaves `found` at RUNNING if it succeeds and otherwise loads the actual state.
    // A second abort thus finds ABORTING and still returns true, while an idle slot returns false.
    m_state.compare_exchange_strong(found, State::ABORTING);
    return found != State::IDLE;
}

JsonValue ScanSlot::Serve(const RPCCall& call, const std::function<JsonValue(const JsonValue&)>& scan,
                          const std::function<JsonValue()>& describe_progress)
{
    const auto action{call.ArgValue<std::string_view>("action")};
    if (action == "status") return m_state == State::IDLE ? JsonValue{} : describe_progress();
    if (action == "abort") return RequestAbort();
    if (action != "start") throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid action '%s'", action));

    // The slot is released on every way out, including the error for missing scan objects below
    // and an exception from the scan.
    const Reservation reservation{*this};
    const JsonValue& scan_objects{call.Arg("scanobjects")};
    if (scan_objects.IsNull())
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "scanobjects argument is required for the start action");
    return scan(scan_objects);
}

std::set<CScript> ExpandScanObjects(const JsonValue& scan_objects)
{
    // Being a set, it merges scripts that several descriptors have in common, so overlapping
    // ranges do no harm.
    std::set<CScript> scripts;
    for (const JsonValue& scan_object : scan_objects.GetValues()) {
        // Each object gets a fresh provider, which is dropped after the expansion because only the
        // scripts are wanted.
        FlatSigningProvider provider;
        for (CScript& script : ExpandScanObject(scan_object, provider))
            scripts.insert(std::move(script));
    }
    return scripts;
}

RPCArg ScanActionArg()
{
    return {"action", ArgType::STR, RPCArg::REQUIRED,
            "The action to execute\n"
            "\"start\" for starting a scan\n"
            "\"abort\" for aborting the current scan (returns true when abort was successful)\n"
            "\"status\" for progress report (in %) of the current scan"};
}

RPCArg ScanObjectsArg(RPCArg::Requirement requirement, std::string_view description)
{
    const RPCArg with_range{"",
                            ArgType::OBJ,
                            RPCArg::OPTIONAL,
                            "An object with output descriptor and metadata",
                            {
                                {"desc", ArgType::STR, RPCArg::REQUIRED, "An output descriptor"},
                                {"range", ArgType::RANGE, RPCArg::Default{1000},
                                 "The range of HD chain indexes to explore (either end or [begin,end])"},
                            }};
    return {"scanobjects",
            ArgType::ARR,
            requirement,
            description,
            {{"descriptor", ArgType::STR, RPCArg::OPTIONAL, "An output descriptor"}, with_range},
            {.oneline_description = "[scanobjects,...]"}};
}

RPCArg ScanObjectsArg()
{
    // Optional in the help, because "status" and "abort" do without it. Serve enforces it for
    // "start".
    return ScanObjectsArg(RPCArg::OPTIONAL, "Array of scan objects. Required for \"start\" action\n"
                                            "Every scan object is either a string descriptor or an object:");
}

RPCResult ScanAbortResult()
{
    return {
        "when action=='abort'", ResultType::BOOL, "success",
        "True if scan will be aborted (not necessarily before this RPC returns), or false if there is no scan to abort"};
}

RPCResult ScanStatusIdleResult()
{
    return {"when action=='status' and no scan is in progress - possibly already completed", ResultType::JSON_NULL, "",
            ""};
}

RPCResult ScanStatusProgressResult(RPCResults more)
{
    // Inserted at the front so that "progress" precedes the members the command adds.
    more.insert(more.begin(), RPCResult{ResultType::NUM, "progress", "Approximate percent complete"});
    return {"when action=='status' and a scan is currently in progress", ResultType::OBJ, "", "", std::move(more)};
}
