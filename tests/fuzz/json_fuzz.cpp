#include "fuzz/fuzz.h"
#include "rpc/request.h"
#include "util/check.h"
#include "json/json_value.h"

/// What is read can be written and read again unchanged, and is either a request or refused with an error object.
void FuzzOne(FuzzedDataProvider& input)
{
    JsonValue value;
    if (!value.Read(input.ConsumeRemainingBytesAsString())) return;

    JsonValue again;
    Assert(again.Read(value.Write(/*indent_width=*/2)));
    Assert(again.Write() == value.Write());

    try {
        JSONRPCRequest{}.parse(value);
    } catch (const JsonValue& error) {
        Assert(error.IsObject());
    }
}
