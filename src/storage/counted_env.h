#pragma once

// Part of the database wrapper; nothing else should include this.

namespace leveldb {
class Env;
} // namespace leveldb

/// The store's file system with each change to a file numbered for the crash tests, when they ask for it
/// (`util::CountedNodeChange`); null when they do not. It lives as long as the process, since a store's background
/// compaction may still use it while the process ends.
leveldb::Env* CountedStoreEnv();
