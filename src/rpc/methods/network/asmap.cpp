/*
 * Writes the ASMap data built into the program to a file chosen by the caller and reports the
 * path, size and hash. The data is checked before the file system is touched, then written to a
 * temporary file that replaces the target in a last step. Any failure on the way is thrown, so a
 * reply means that the replacement succeeded.
 */
#include "util/asmap.h"
#include "common/args.h"
#include "init/embedded_asmap.h"
#include "rpc/errors.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "rpc/methods/network/common.h"
#include "rpc/methods/network/network.h"
#include "rpc/table.h"
#include "serialize/file_streams.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/random.h"

namespace {

// Only builds the error object; the caller has to throw it.
JsonValue FileError(std::string_view action, const fs::path& path)
{
    return JSONRPCErrorObject(RPC_GENERAL_ERROR, strprintf("%s: %s", action, PathToUtf8String(path)));
}

/// The file that `path` leads to, through any links. Nothing for a directory or a device, which a rename would replace.
std::optional<fs::path> ReplaceableFile(const fs::path& path)
{
    std::error_code error;
    // System calls end a path at the first null character, so the file opened would not be the one
    // named.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    // A link to a missing file also counts as absent, so the link itself is then the target.
    if (!fs::exists(path, error)) return path;
    const fs::path file{fs::canonical(path, error)};
    if (error || !fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

/// Writes under a name of its own first, so that neither a failure nor a concurrent export harms the old file.
void ReplaceAsmapFile(const fs::path& path, std::span<const std::byte> asmap)
{
    const auto target{ReplaceableFile(path)};
    if (!target) throw FileError("Failed to open asmap file", path);
    // Sits beside the target, for example asmap.dat.0badf00d, so the rename stays within one
    // directory.
    TemporaryFile temporary{strprintf("%s.%08x", target->string(), FastRandomContext{}.NextUInt32()), *target};
    AutoFile file{OpenFile(temporary.path(), "wb")};
    if (file.IsNull()) throw FileError("Failed to open asmap file", path);
    file.write(asmap);
    // The order matters: the data is committed and the file closed before the rename, and the
    // first failure skips the remaining steps, leaving the old file in place.
    if (!file.Commit() || file.close() != 0 || !temporary.Replace())
        throw FileError("Failed to close asmap file", path);
}

JsonValue ExportAsmap(const RPCCall& call)
{
    const std::span<const std::byte> asmap{std::as_bytes(std::span{init::EMBEDDED_ASMAP})};
    if (!CheckStandardAsmap(asmap))
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Embedded ASMap data appears to be corrupted");
    // An absolute path is kept as given; a relative one is placed under the data directory of the
    // current network.
    const fs::path path{AbsolutePathJoin(EnsureAnyNodeArgs(call.context).GetDataDirNet(),
                                         PathFromUtf8(call.ArgValue<std::string_view>("path")))};
    ReplaceAsmapFile(path, asmap);

    JsonValue written{JsonValue::Object};
    // The path as requested, not the file that links may have led to.
    written.AppendMember("path", PathToUtf8String(path));
    written.AppendMember("bytes_written", asmap.size());
    written.AppendMember("file_hash", HexStr(AsmapVersionHash(asmap)));
    return written;
}

RPCMethod ExportAsmapMethod()
{
    return {
        .name = "exportasmap",
        .description = "Export the embedded ASMap data to a file. Any existing file at the path will be "
                       "overwritten.\n",
        .args = {{"path", ArgType::STR, RPCArg::REQUIRED,
                  "Path to the output file. If relative, will be prefixed by datadir."}},
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::STR, "path", "the absolute path that the ASMap data was written to"},
                         {ResultType::NUM, "bytes_written", "the number of bytes written to the file"},
                         {ResultType::STR_HEX, "file_hash", "the SHA256 hash of the exported ASMap data"},
                     }}},
        .examples = UsageExamples("exportasmap", R"("asmap.dat")", R"("asmap.dat")"),
        .handler = ExportAsmap,
    };
}

} // namespace

void RegisterAsmapRpcMethods(CRPCTable& table)
{
    table.Register(NETWORK_RPC_CATEGORY, {ExportAsmapMethod});
}
