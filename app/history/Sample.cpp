#include "app/history/Sample.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/history/SampleReferences.h"
#include "app/history/SqlValues.h"
#include "platform/coding/Coding.h"

namespace kestovar {
namespace {

// The unique key of the earlier layouts led with the application; the current
// one leads with the bucket, so that a minute's rows, and the rows of the
// buckets one rollup reads, lie side by side in the key's b-tree, and the
// key serves the look-ups by bucket without an index of their own.
std::string definition(const std::string& table, bool withConnections, bool keyedByBucket = false) {
    using C = Sample::Columns;
    return fmt::format(
        "CREATE TABLE IF NOT EXISTS {0} ("
        "{1} INTEGER PRIMARY KEY AUTOINCREMENT, "
        "{2} INTEGER, {3} INTEGER, {4} INTEGER, {5} INTEGER, "
        "{6} INTEGER REFERENCES appEntry(id) ON DELETE CASCADE, "
        "{7} INTEGER REFERENCES bucket(id) ON DELETE CASCADE, "
        "{8} INTEGER REFERENCES domain(id), "
        "{9} INTEGER REFERENCES session(id), "
        "{10}"
        "UNIQUE ({11}) ON CONFLICT ABORT)",
        table, C::id, C::input, C::output, C::inputFiltered, C::outputFiltered, C::appId, C::bucketId, C::domainId,
        C::sessionId, withConnections ? "allowedConnections INTEGER, deniedConnections INTEGER, " : "",
        keyedByBucket ? fmt::format("{}, {}, {}, {}", C::bucketId, C::appId, C::domainId, C::sessionId)
                      : fmt::format("{}, {}, {}, {}", C::appId, C::bucketId, C::domainId, C::sessionId));
}

// The REFERENCES clauses of the application, bucket, domain and session columns
// in the layouts that still declared foreign keys; empty ones otherwise.
std::array<std::string, 4> referenceClauses(bool withForeignKeys) {
    if (!withForeignKeys) return {};
    return {" REFERENCES appEntry(id) ON DELETE CASCADE", " REFERENCES bucket(id) ON DELETE CASCADE",
            " REFERENCES domain(id)", " REFERENCES session(id)"};
}

// The keyed table: the four references form the key and may not be absent;
// the rows lie in key order, a minute's and an hour's side by side, and no
// other index has to follow each row. Without foreign keys, the triggers of
// SampleReferences keep the references' rules.
std::string keyedDefinition(const std::string& table, bool withForeignKeys) {
    using C = Sample::Columns;
    const auto references = referenceClauses(withForeignKeys);
    return fmt::format(
        "CREATE TABLE {0} ("
        "{1} INTEGER, {2} INTEGER, {3} INTEGER, {4} INTEGER, {5} INTEGER, "
        "{6} INTEGER NOT NULL{10}, "
        "{7} INTEGER NOT NULL{11}, "
        "{8} INTEGER NOT NULL{12}, "
        "{9} INTEGER NOT NULL{13}, "
        "allowedConnections INTEGER, deniedConnections INTEGER, "
        "PRIMARY KEY ({7}, {6}, {8}, {9})) WITHOUT ROWID",
        table, C::id, C::input, C::output, C::inputFiltered, C::outputFiltered, C::appId, C::bucketId, C::domainId,
        C::sessionId, references[0], references[1], references[2], references[3]);
}

// Rows that lack a reference: as the earlier tables held them, ids included;
// its counter is the one of every sample id.
std::string unkeyedDefinition(const std::string& table, bool withForeignKeys) {
    using C = Sample::Columns;
    const auto references = referenceClauses(withForeignKeys);
    return fmt::format(
        "CREATE TABLE {0} ("
        "{1} INTEGER PRIMARY KEY AUTOINCREMENT, "
        "{2} INTEGER, {3} INTEGER, {4} INTEGER, {5} INTEGER, "
        "{6} INTEGER{10}, "
        "{7} INTEGER{11}, "
        "{8} INTEGER{12}, "
        "{9} INTEGER{13}, "
        "allowedConnections INTEGER, deniedConnections INTEGER)",
        table, C::id, C::input, C::output, C::inputFiltered, C::outputFiltered, C::appId, C::bucketId, C::domainId,
        C::sessionId, references[0], references[1], references[2], references[3]);
}

std::string keyComplete() {
    using C = Sample::Columns;
    return fmt::format("{} IS NOT NULL AND {} IS NOT NULL AND {} IS NOT NULL AND {} IS NOT NULL", C::appId,
                       C::bucketId, C::domainId, C::sessionId);
}

bool hasCompleteKey(const Sample& sample) {
    return sample.appId && sample.bucketId && sample.domainId && sample.sessionId;
}

// The id counter at least `value` (an id given by the caller stays handed out).
void raiseIdCounter(SQLite::Database& db, std::int64_t value) {
    SQLite::Statement raise(db, "UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?");
    raise.bind(1, value);
    raise.bind(2, Sample::unkeyedTableName);
    raise.exec();
}

std::optional<std::int64_t> sampleIdCounter(SQLite::Database& db, const char* table) {
    SQLite::Statement query(db, "SELECT seq FROM sqlite_sequence WHERE name = ?");
    query.bind(1, table);
    if (query.executeStep()) return query.getColumn(0).getInt64();
    return std::nullopt;
}

// The counter of every sample id, after the samples' tables were made anew:
// the ids handed out stay handed out, also those of rows deleted since.
void keepSampleIdCounter(SQLite::Database& db, std::optional<std::int64_t> before) {
    const std::int64_t highest = std::max(
        before.value_or(0), db.execAndGet(fmt::format("SELECT COALESCE(MAX({}), 0) FROM {}", Sample::Columns::id,
                                                      Sample::allRowsName))
                                .getInt64());
    SQLite::Statement counter(db, "INSERT INTO sqlite_sequence (name, seq) SELECT ?1, 0 WHERE NOT EXISTS (SELECT 1 "
                                  "FROM sqlite_sequence WHERE name = ?1)");
    counter.bind(1, Sample::unkeyedTableName);
    counter.exec();
    raiseIdCounter(db, highest);
}

}  // namespace

Sample::Sample(Decoder& decoder) {
    auto c = decoder.container();
    id = c.decodeIfPresent<std::int64_t>(Columns::id);
    input = c.decode<std::int64_t>(Columns::input);
    output = c.decode<std::int64_t>(Columns::output);
    inputFiltered = c.decode<std::int64_t>(Columns::inputFiltered);
    outputFiltered = c.decode<std::int64_t>(Columns::outputFiltered);
    appId = c.decodeIfPresent<std::int64_t>(Columns::appId);
    bucketId = c.decodeIfPresent<std::int64_t>(Columns::bucketId);
    domainId = c.decodeIfPresent<std::int64_t>(Columns::domainId);
    sessionId = c.decodeIfPresent<std::int64_t>(Columns::sessionId);
    allowedConnections = c.decode<std::int64_t>("allowedConnections");
    deniedConnections = c.decode<std::int64_t>("deniedConnections");
}

void Sample::encode(Encoder& encoder) const {
    auto c = encoder.container();
    c.encodeIfPresent(id, Columns::id);
    c.encode(input, Columns::input);
    c.encode(output, Columns::output);
    c.encode(inputFiltered, Columns::inputFiltered);
    c.encode(outputFiltered, Columns::outputFiltered);
    c.encodeIfPresent(appId, Columns::appId);
    c.encodeIfPresent(bucketId, Columns::bucketId);
    c.encodeIfPresent(domainId, Columns::domainId);
    c.encodeIfPresent(sessionId, Columns::sessionId);
    c.encode(allowedConnections, "allowedConnections");
    c.encode(deniedConnections, "deniedConnections");
}

std::string Sample::upsertStatement() {
    using C = Columns;
    return fmt::format(
        "INSERT INTO {sample} ({in}, {out}, {inf}, {outf}, {app}, {bkt}, {dom}, {ses}, {id})\n"
        "   VALUES (:input, :output, :inputFiltered, :outputFiltered, :appId, :bucketId, :domainId, :sessionId, :id)\n"
        "   ON CONFLICT({bkt}, {app}, {dom}, {ses}) DO UPDATE SET {in}={in}+excluded.{in}, "
        "{out}={out}+excluded.{out}, {inf}={inf}+excluded.{inf}, {outf}={outf}+excluded.{outf}",
        fmt::arg("sample", tableName), fmt::arg("in", C::input), fmt::arg("out", C::output),
        fmt::arg("inf", C::inputFiltered), fmt::arg("outf", C::outputFiltered), fmt::arg("app", C::appId),
        fmt::arg("bkt", C::bucketId), fmt::arg("dom", C::domainId), fmt::arg("ses", C::sessionId),
        fmt::arg("id", C::id));
}

std::string Sample::unkeyedInsertStatement() {
    using C = Columns;
    return fmt::format("INSERT INTO {} ({}, {}, {}, {}, {}, {}, {}, {}) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       unkeyedTableName, C::input, C::output, C::inputFiltered, C::outputFiltered, C::appId,
                       C::bucketId, C::domainId, C::sessionId);
}

std::int64_t Sample::reserveIds(SQLite::Database& db, std::int64_t count) {
    SQLite::Statement reserve(db, "UPDATE sqlite_sequence SET seq = seq + ? WHERE name = ? RETURNING seq");
    reserve.bind(1, count);
    reserve.bind(2, unkeyedTableName);
    if (reserve.executeStep()) return reserve.getColumn(0).getInt64() - count + 1;
    reserve.reset();
    // The layout's step makes the counter's row; should it be gone, the
    // counter starts again after every id in use.
    const std::int64_t last =
        db.execAndGet(fmt::format("SELECT COALESCE(MAX({}), 0) FROM {}", Columns::id, allRowsName)).getInt64();
    SQLite::Statement create(db, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
    create.bind(1, unkeyedTableName);
    create.bind(2, last + count);
    create.exec();
    return last + 1;
}

void Sample::returnIds(SQLite::Database& db, std::int64_t lastUsed, std::int64_t reservedUpTo) {
    SQLite::Statement giveBack(db, "UPDATE sqlite_sequence SET seq = ? WHERE name = ? AND seq = ?");
    giveBack.bind(1, lastUsed);
    giveBack.bind(2, unkeyedTableName);
    giveBack.bind(3, reservedUpTo);
    giveBack.exec();
}

const std::string& Sample::selection() {
    static const std::string columns = fmt::format(
        "{}, {}, {}, {}, {}, {}, {}, {}, {}, allowedConnections, deniedConnections", Columns::id, Columns::input,
        Columns::output, Columns::inputFiltered, Columns::outputFiltered, Columns::appId, Columns::bucketId,
        Columns::domainId, Columns::sessionId);
    return columns;
}

std::string Sample::allRowsWhere(const std::string& condition) {
    return fmt::format("(SELECT {0} FROM {1} WHERE {3} UNION ALL SELECT {0} FROM {2} WHERE {3})", selection(),
                       tableName, unkeyedTableName, condition);
}

Sample Sample::fromRow(SQLite::Statement& row) {
    Sample sample;
    sample.id = optionalInt64(row.getColumn(0));
    sample.input = requiredInt64(row.getColumn(1));
    sample.output = requiredInt64(row.getColumn(2));
    sample.inputFiltered = requiredInt64(row.getColumn(3));
    sample.outputFiltered = requiredInt64(row.getColumn(4));
    sample.appId = optionalInt64(row.getColumn(5));
    sample.bucketId = optionalInt64(row.getColumn(6));
    sample.domainId = optionalInt64(row.getColumn(7));
    sample.sessionId = optionalInt64(row.getColumn(8));
    sample.allowedConnections = optionalInt64(row.getColumn(9)).value_or(0);
    sample.deniedConnections = optionalInt64(row.getColumn(10)).value_or(0);
    return sample;
}

void Sample::insert(SQLite::Database& db) {
    SampleReferences(db).check(SampleKey{appId, bucketId, domainId, sessionId});
    const bool keyed = hasCompleteKey(*this);
    if (keyed) {
        if (id) {
            raiseIdCounter(db, *id);
        } else {
            id = reserveIds(db, 1);
        }
    }
    SQLite::Statement statement(db, fmt::format("INSERT INTO {} ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                                keyed ? tableName : unkeyedTableName, selection()));
    bindOptional(statement, 1, id);
    statement.bind(2, input);
    statement.bind(3, output);
    statement.bind(4, inputFiltered);
    statement.bind(5, outputFiltered);
    bindOptional(statement, 6, appId);
    bindOptional(statement, 7, bucketId);
    bindOptional(statement, 8, domainId);
    bindOptional(statement, 9, sessionId);
    statement.bind(10, allowedConnections);
    statement.bind(11, deniedConnections);
    statement.exec();
    if (!keyed) id = db.getLastInsertRowid();
}

void Sample::defineTable(SQLite::Database& db) { db.exec(definition(tableName, false)); }

void Sample::addConnectionColumns(SQLite::Database& db) {
    db.exec(fmt::format("ALTER TABLE {} ADD COLUMN allowedConnections INTEGER", tableName));
    db.exec(fmt::format("ALTER TABLE {} ADD COLUMN deniedConnections INTEGER", tableName));
}

void Sample::rekeyByBucket(SQLite::Database& db) {
    const std::string rebuilt = std::string(tableName) + "_new";
    db.exec(definition(rebuilt, true, true));
    // Every row as it is, ids included.
    db.exec(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} ORDER BY {3}", rebuilt, selection(), tableName,
                        Columns::id));
    // The ids handed out stay handed out, also those of rows deleted since.
    std::optional<std::int64_t> sequence;
    {
        SQLite::Statement query(db, "SELECT seq FROM sqlite_sequence WHERE name = ?");
        query.bind(1, tableName);
        if (query.executeStep()) sequence = query.getColumn(0).getInt64();
    }
    db.exec(std::string("DROP TABLE ") + tableName);
    db.exec("ALTER TABLE " + rebuilt + " RENAME TO " + tableName);
    if (sequence) {
        SQLite::Statement keep(db, "UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?");
        keep.bind(1, *sequence);
        keep.bind(2, tableName);
        keep.exec();
    }
}

void Sample::splitByKey(SQLite::Database& db) {
    const std::string rebuilt = std::string(tableName) + "_new";
    const auto sequence = sampleIdCounter(db, tableName);
    // Not "IF NOT EXISTS": a leftover of some other run fails the step, which leaves the file as it was.
    db.exec(keyedDefinition(rebuilt, true));
    // In key order, as the earlier key (led by the bucket) already reads them.
    db.exec(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} WHERE {3} ORDER BY {4}, {5}, {6}, {7}", rebuilt,
                        selection(), tableName, keyComplete(), Columns::bucketId, Columns::appId, Columns::domainId,
                        Columns::sessionId));
    db.exec(unkeyedDefinition(unkeyedTableName, true));
    db.exec(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} WHERE NOT ({3}) ORDER BY {4}", unkeyedTableName,
                        selection(), tableName, keyComplete(), Columns::id));
    db.exec(std::string("DROP TABLE ") + tableName);
    db.exec("ALTER TABLE " + rebuilt + " RENAME TO " + tableName);
    // The unkeyed rows' bucket deletions cascade without walking the table.
    db.exec(fmt::format("CREATE INDEX {0}_on_{1} ON {0}({1})", unkeyedTableName, Columns::bucketId));
    db.exec(fmt::format("CREATE VIEW {} AS SELECT {} FROM {} UNION ALL SELECT {} FROM {}", allRowsName, selection(),
                        tableName, selection(), unkeyedTableName));
    keepSampleIdCounter(db, sequence);
}

void Sample::dropForeignKeys(SQLite::Database& db) {
    const std::string keyed = std::string(tableName) + "_new";
    const std::string unkeyed = std::string(unkeyedTableName) + "_new";
    const auto sequence = sampleIdCounter(db, unkeyedTableName);
    // A rename checks every view that names the table: the view goes first
    // and comes back over the new tables.
    db.exec(fmt::format("DROP VIEW {}", allRowsName));
    // Not "IF NOT EXISTS": a leftover of some other run fails the step, which leaves the file as it was.
    db.exec(keyedDefinition(keyed, false));
    db.exec(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} ORDER BY {3}, {4}, {5}, {6}", keyed, selection(),
                        tableName, Columns::bucketId, Columns::appId, Columns::domainId, Columns::sessionId));
    db.exec(unkeyedDefinition(unkeyed, false));
    db.exec(fmt::format("INSERT INTO {0} ({1}) SELECT {1} FROM {2} ORDER BY {3}", unkeyed, selection(),
                        unkeyedTableName, Columns::id));
    for (const char* table : {tableName, unkeyedTableName}) db.exec(fmt::format("DROP TABLE {}", table));
    db.exec(fmt::format("ALTER TABLE {} RENAME TO {}", keyed, tableName));
    db.exec(fmt::format("ALTER TABLE {} RENAME TO {}", unkeyed, unkeyedTableName));
    db.exec(fmt::format("CREATE INDEX {0}_on_{1} ON {0}({1})", unkeyedTableName, Columns::bucketId));
    db.exec(fmt::format("CREATE VIEW {} AS SELECT {} FROM {} UNION ALL SELECT {} FROM {}", allRowsName, selection(),
                        tableName, selection(), unkeyedTableName));
    keepSampleIdCounter(db, sequence);
}

void Sample::rebuildTable(SQLite::Database& db) {
    const std::string rebuilt = std::string(tableName) + "_new";
    db.exec(definition(rebuilt, true));
    db.exec("INSERT INTO " + rebuilt + " SELECT * FROM " + tableName);
    db.exec(std::string("DROP TABLE ") + tableName);
    db.exec("ALTER TABLE " + rebuilt + " RENAME TO " + tableName);
}

}  // namespace kestovar
