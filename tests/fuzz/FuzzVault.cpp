// libFuzzer target: arbitrary bytes as an existing vault file, loaded the way
// the program fills its list at start-up, then changed through the same open
// file the way the delete, add, edit and undo of a delete change it. The input buffer
// stays the reference; the file on disk is a copy of it.
#include "FuzzSupport.h"

#include "platform/Cp936.h"
#include "platform/IoError.h"
#include "store/Vault.h"

#include <array>
#include <cstring>
#include <vector>

using fuzz::Fail;

namespace
{

using Bytes = std::array<char, sizeof(TLockboxRecord)>;

Bytes bytesOf(const TLockboxRecord &record)
{
    Bytes b;
    std::memcpy(b.data(), &record, b.size());
    return b;
}

template <std::size_t N> QString checkedField(const FixedText<N> &field, const char *name)
{
    const QByteArray text = field.Text();
    const std::size_t expected = field.raw[0] > N ? N : field.raw[0];
    if (std::size_t(text.size()) != expected ||
        std::memcmp(text.constData(), field.raw.data() + 1, expected) != 0)
        Fail("%s with length byte %u reads as %lld bytes", name, unsigned(field.raw[0]),
             (long long)text.size());
    return fuzz::CheckedDecode(text);
}

// What the main window does with each record: one row of five decoded texts.
void addRow(const TLockboxRecord &r)
{
    checkedField(r.Website, "Website");
    checkedField(r.Address, "Address");
    checkedField(r.UserName, "UserName");
    checkedField(r.Password, "Password");
    checkedField(r.Remark, "Remark");
}

// What the entry dialog stores for a text shown in an edit: encoded again and
// cut to the field. A text that cannot be encoded is refused by the dialog;
// the raw bytes stand in for it so that every input reaches the store.
template <std::size_t N> void retype(FixedText<N> &to, const FixedText<N> &from)
{
    const QByteArray raw = from.Text();
    const QByteArray typed = cp936::Encode(cp936::Decode(raw)).value_or(raw);
    to.Assign(typed);
    const QByteArray stored = to.Text();
    if (stored.size() > qsizetype(N) || !typed.startsWith(stored))
        Fail("assigning %s to a field of %zu stored %s", typed.toHex(' ').constData(), N,
             stored.toHex(' ').constData());
    if (typed.size() <= qsizetype(N) && stored != typed)
        Fail("a text of %lld bytes was cut to %lld in a field of %zu", (long long)typed.size(),
             (long long)stored.size(), N);
}

TLockboxRecord retyped(const TLockboxRecord &from)
{
    TLockboxRecord r;
    retype(r.Website, from.Website);
    retype(r.Address, from.Address);
    retype(r.UserName, from.UserName);
    retype(r.Password, from.Password);
    retype(r.Remark, from.Remark);
    return r;
}

// The file must hold exactly the model's records: no partial tail, no
// leftover record.
void checkFile(LockboxRecordFile &file, const QString &path, const std::vector<Bytes> &model,
               const char *step)
{
    const QByteArray actual = fuzz::ReadWholeFile(path);
    QByteArray expected;
    for (const Bytes &b : model)
        expected.append(b.data(), qsizetype(b.size()));
    if (actual != expected)
        Fail("vault after %s: %lld bytes, expected %zu whole records (%lld bytes)%s", step,
             (long long)actual.size(), model.size(), (long long)expected.size(),
             actual.size() == expected.size() ? ", contents differ" : "");
    if (file.Size() != qint64(model.size()))
        Fail("vault after %s: size %lld, expected %zu", step, (long long)file.Size(), model.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz::ScratchDir() + vault::FileName;
    fuzz::WriteWholeFile(path, data, size);
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::size_t whole = size / sizeof(TLockboxRecord);

    // The last byte also picks the block size of the load and the first
    // delete: small blocks cross their boundaries with small inputs.
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
    const qint64 block = choice & 0x80 ? vault::BlockRecords : 1 + choice % 4;

    LockboxRecordFile file;
    vault::Records rows;
    try {
        vault::OpenOrCreate(file, path);
        vault::ShowLockbox(file, rows, block);
        for (const TLockboxRecord &r : rows)
            addRow(r);
    } catch (const EInOutError &e) {
        // A regular file in a private folder: nothing can legitimately fail.
        Fail("loading a vault of %zu bytes failed with code %d (%s) after %zu rows", size,
             e.ErrorCode(), e.what(), rows.size());
    }
    if (rows.size() != whole)
        Fail("a vault of %zu bytes loaded %zu rows, expected %zu", size, rows.size(), whole);
    if (file.Position() != qint64(whole))
        Fail("position %lld after loading %zu rows", (long long)file.Position(), whole);
    std::vector<Bytes> model;
    for (std::size_t k = 0; k < whole; ++k) {
        model.push_back(bytesOf(rows[k]));
        if (std::memcmp(model.back().data(), data + k * sizeof(TLockboxRecord),
                        sizeof(TLockboxRecord)) != 0)
            Fail("row %zu differs from record %zu of the file", k, k);
    }
    if (fuzz::ReadWholeFile(path) != input)
        Fail("loading changed the vault file");

    try {
        // Delete entry 0 on the file as loaded: n whole records become n - 1,
        // and a partial tail goes with it. An empty vault stays as it was.
        vault::DeleteLockbox(file, 0, block);
        if (model.empty()) {
            if (fuzz::ReadWholeFile(path) != input)
                Fail("deleting entry 0 of a vault with no whole record changed the file");
        } else {
            model.erase(model.begin());
            checkFile(file, path, model, "deleting entry 0");
        }

        // Add: written at the end of the last whole record, over any tail.
        const TLockboxRecord added =
            retyped(rows.empty() ? TLockboxRecord{} : rows[choice % rows.size()]);
        vault::Append(file, added);
        model.push_back(bytesOf(added));
        checkFile(file, path, model, "adding an entry");

        // Edit an entry in range, then add again: the add goes to the end.
        const std::size_t edited = choice % model.size();
        const TLockboxRecord changed = retyped(rows.empty() ? added : rows.back());
        vault::Overwrite(file, qint64(edited), changed);
        model[edited] = bytesOf(changed);
        checkFile(file, path, model, "editing an entry");
        vault::Append(file, changed);
        model.push_back(bytesOf(changed));
        checkFile(file, path, model, "adding after an edit");

        // Delete an entry chosen by the input, from -1 up to one past the end:
        // an index out of range changes nothing.
        const qint64 index = qint64(choice % (model.size() + 2)) - 1;
        const std::vector<Bytes> beforeDelete = model;
        vault::DeleteLockbox(file, index);
        if (index >= 0 && index < qint64(model.size()))
            model.erase(model.begin() + index);
        checkFile(file, path, model, "deleting a chosen entry");

        // Undo: the deleted entry put back where it was, in the blocks of the
        // first delete, gives back the file as it was before.
        if (index >= 0 && index < qint64(beforeDelete.size())) {
            TLockboxRecord deleted;
            std::memcpy(&deleted, beforeDelete[std::size_t(index)].data(), sizeof deleted);
            vault::InsertLockbox(file, index, deleted, block);
            model = beforeDelete;
            checkFile(file, path, model, "putting a deleted entry back");
        }

        // Insert at a position chosen by the input, from -1 up to two past
        // the end: out of range changes nothing.
        const qint64 at = qint64((choice >> 2) % (model.size() + 3)) - 1;
        const TLockboxRecord inserted = retyped(rows.empty() ? added : rows.front());
        vault::InsertLockbox(file, at, inserted, block);
        if (at >= 0 && at <= qint64(model.size()))
            model.insert(model.begin() + at, bytesOf(inserted));
        checkFile(file, path, model, "inserting an entry");

        // The next start-up loads exactly what is left.
        LockboxRecordFile again;
        vault::Records reloaded;
        vault::OpenOrCreate(again, path);
        vault::ShowLockbox(again, reloaded);
        if (reloaded.size() != model.size())
            Fail("reloaded %zu rows, expected %zu", reloaded.size(), model.size());
        for (std::size_t k = 0; k < model.size(); ++k)
            if (bytesOf(reloaded[k]) != model[k])
                Fail("reloaded row %zu differs", k);
    } catch (const EInOutError &e) {
        Fail("changing a loaded vault failed with code %d (%s)", e.ErrorCode(), e.what());
    }
    return 0;
}
