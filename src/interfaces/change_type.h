#pragma once

/// What happened to an entry that a list shows: an address-book entry, a wallet transaction, a row of a table.
enum ChangeType {
    CT_NEW,
    CT_UPDATED,
    CT_DELETED,
};
