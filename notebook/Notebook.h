#pragma once
#include "notebook/FileStamp.h"
#include "notebook/Lineage.h"
#include "store/Sealed.h"
#include "store/Vault.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace notebook
{

// What the notebook would not do, or the failure that left it read-only, for
// its caller to tell: the file failure's text first when there is one, then
// the notice. The notebook has told nobody; nothing was written.
class Refusal : public std::exception
{
public:
    explicit Refusal(QString notice, QString failure = {}, bool hasFailure = false);
    const QString &Notice() const { return notice_; }
    // The text of the file failure behind the refusal, told before the
    // notice; HasFailure() false when there is none.
    bool HasFailure() const { return hasFailure_; }
    const QString &Failure() const { return failure_; }
    const char *what() const noexcept override { return what_.constData(); }

private:
    QString notice_;
    QString failure_;
    bool hasFailure_;
    QByteArray what_;
};

// The notebook below the windows and lockbox-cli: its entries, record k in
// row k, kept as stored; which form it is in (the vault file LockboxF.qxe, or
// the sealed file and its key); what it knows of its file on the disk; the
// lineage of its states (which state another computer's copy came from);
// and whether it may be changed, with the notice that says why not. Each
// change is written to the file first and then to the rows, and a write that
// fails reads the file again, so row k stays entry k whatever happens.
//
// It shows nothing: a change it will not make, or a read that turns it
// read-only, throws Refusal; a file failure that leaves it as it was goes on
// as EInOutError. It tells its view of every change of the rows as it is
// made, by the signals below, in the order a table model tells its views.
class Notebook : public QObject
{
    Q_OBJECT
public:
    static inline const QString ReadOnlyText = QStringLiteral(
        "记录没能全部读出！！！为免改错记录，在重新启动程序之前不能做任何修改！！！");
    static inline const QString EntryChangedText =
        QStringLiteral("这条记录已被其他地方修改或删除，为免改错记录，没有保存！！！");
    static QString NotOpenedText(const QString &path);
    static QString WriteProtectedText(const QString &path);
    static QString TooLargeText(qint64 bytes);
    static QString SealedDamagedText(const QString &path);
    static QString MergedText(qint64 added, qint64 removed);
    static QString ReReadFailedText(const QString &path);
    static QString FileGoneText(const QString &path);
    // A change of a vault in the clear that needs a new file in a data
    // folder that may not be written.
    static QString FolderWriteProtectedText(const QString &folder);
    static QString OtherPasswordText(const QString &path);
    static QString CopyOtherKeyText(const QString &path);
    static QString CopyTooLargeText(const QString &path, qint64 bytes);
    static QString CopyUnreadableText(const QString &path, const QString &failure);
    static QString CopyWrongPasswordText(const QString &path);
    // A catch-up that could not tell which state the other side came from:
    // `cameBack` entries of this computer's that the other side lacked kept.
    static QString CameBackText(qint64 cameBack);

    // Asks for the master password of a sealed conflict copy that does not
    // open with this notebook's key (code page 936 bytes); nullopt when the
    // user would not give it.
    using CopyPassword = std::function<std::optional<QByteArray>(const QString &path)>;
    // What MergeCopy did with a copy: merged (and moved aside, unless the
    // text says the rename failed), or left where it is: it could not be
    // read, opened or held, and offering it again before it changes is of
    // no use.
    enum class CopyOutcome { Merged, Left };

    // `file` is the vault at `path`. Until Opened() the notebook cannot be
    // changed: there is no file to change.
    Notebook(LockboxRecordFile &file, const QString &path, QObject *parent = nullptr);
    // Where this computer keeps its own records of the states it wrote or
    // read (the lineage's local half): $XDG_STATE_HOME/Lockbox unless set.
    // Set before Opened(), Load() or UseSealed(); tests and the model of two
    // computers give each notebook its own.
    void SetStateDir(const QString &dir);
    // The notebook turned sealed: what its lineage kept of it in the clear
    // (the unkeyed hashes of its records, this computer's lineage file) is
    // forgotten. A merge with a copy made before is two-way.
    void ForgetLineage();
    // Waits for a read still under way.
    ~Notebook() override;

    qsizetype Count() const { return qsizetype(rows_.size()); }
    const TLockboxRecord &Record(int row) const { return rows_[std::size_t(row)]; }
    std::span<const TLockboxRecord> Rows() const { return {rows_.data(), rows_.size()}; }

    // The vault file is open: the notebook may be changed from now on,
    // unless the file may only be read. False then, with the notice set.
    bool Opened();
    // The vault file could not be opened: read-only with the notice that
    // says so.
    void NotOpened();
    // Fills the rows from the vault's current position on. A load that
    // fails in any way (the file, or memory for a vault too large) turns the
    // notebook read-only and refuses; a file failure keeps the rows read so
    // far.
    void Load();
    // The same read, on a worker thread, while the program shows its login:
    // the entries are needed only after it. Nothing else may use the vault
    // file until FinishLoad(), which waits for the read and then does what
    // Load() does once it has read (a failure is refused then, not before).
    // The file's state is taken before the read starts, so that a change
    // made while it reads is found by the next check.
    void LoadBehind();
    void FinishLoad();
    bool Loading() const { return pending_ != nullptr; }

    bool ReadOnly() const { return !readOnlyNotice_.isEmpty(); }
    const QString &ReadOnlyNotice() const { return readOnlyNotice_; }
    // Refuses with the notice while read-only.
    void RefuseWhenReadOnly() const;

    // Whether the file in the data folder is still the one last read or
    // written here; when not, reads it again. When the lineage shows that it
    // was made on top of the rows, what it holds is put in place of the
    // rows; otherwise it is merged with them, three-way against the state
    // both came from, two-way (nothing deleted) when that is not known, and
    // the merge is written whole. An entry kept by a two-way merge that a
    // lineage arriving later shows the other side had deleted goes at a
    // later catch-up. Entries that stayed keep their identity. True when the
    // rows changed. A read that fails leaves the rows as they were and
    // refuses, read-only with a notice that names the file.
    bool CatchUp();
    // CatchUp before a change of the entry in `row`: where that entry stands
    // now. Refuses with EntryChangedText when it changed or went.
    int CatchUpToRow(int row);
    bool ChangedOnDisk() const;
    // What the catch-ups since the last call merged, to be told once a
    // change is done; empty when nothing was.
    QString TakeMergedText();
    void ForgetOutsideChanges();
    // Whether a catch-up since the last TakeMergedText wrote a merge of the
    // rows with what another computer wrote: to be told even when no
    // change of the user's follows.
    bool MergeWritten() const { return mergeWritten_; }

    // The changes, file then row. A file failure reads the rows again from
    // the file (changesForgotten first) and goes on; a file that cannot be
    // read again turns the notebook read-only and refuses with the failure.
    void AppendRow(const TLockboxRecord &record);
    void OverwriteRow(int row, const TLockboxRecord &record);
    void RemoveRow(int row);
    void InsertRow(int row, const TLockboxRecord &record);
    // A change that is one write of one record at the end (append one) or
    // one cut of the vault file (take out the last rows) is made in place
    // (a kill inside it leaves at most part of a record after the whole
    // ones); every other change, an overwrite of one record too, writes
    // the whole file anew beside it and
    // renames it over (vault::Replace): a program killed, or a power cut, at
    // any point leaves the notebook as it was before or after.
    //
    // Adds `records` after the last row: the sealed file or the vault file
    // written anew once (one record: appended to the vault file): all of
    // them or none.
    void AppendRows(std::span<const TLockboxRecord> records);
    // Puts `records` in at `row`, the rows from there on moving down.
    void InsertRows(int row, std::span<const TLockboxRecord> records);
    // Takes out `count` rows from `first` on: a sealed file is written once;
    // the last rows of a vault file are cut off in one step.
    void RemoveRows(int first, int count);
    // Writes `entries` as the whole notebook (a vault file written beside
    // and renamed over, or the sealed file anew) and puts them in place of
    // the rows, which it takes over; `fromOld[k]` is the new row of old row
    // k, or -1. The changes made so far are forgotten; the lineage lists the
    // new state as made on the rows before.
    void WriteWhole(vault::Records &entries, const std::vector<qint64> &fromOld);

    // A sync tool's conflict copy of the notebook (`sealed` for a copy of
    // LockboxF.sealed) merged into the entries: three-way when the lineage
    // names a state both sides came from whose records this computer knows,
    // otherwise every entry of the copy that the notebook lacks is added
    // (two-way), as for a copy of the other form, one under another master
    // password (asked for with `askPassword`) and a copy that is not whole
    // records. The merged notebook is written whole, then the copy is moved
    // aside (".merged"). Returns what to tell the user, and in `outcome`
    // whether it was merged. Refuses while read-only; a copy that cannot be
    // read, opened or held writes nothing and is left. `sinceOpened` no
    // longer decides anything: the lineage does.
    QString MergeCopy(const QString &path, bool sealed, bool sinceOpened,
                      const CopyPassword &askPassword = {}, CopyOutcome *outcome = nullptr);

    // The sealed form. Start-up found the notebook sealed at `path`: nothing
    // is read before the login, and nothing can be changed until then.
    void UseSealed(const QString &path);
    bool IsSealed() const { return !sealedPath_.isEmpty(); }
    // The right password opened the sealed file: its entries are `payload`,
    // which is cleared, and every change from now on writes the whole file
    // anew under `key`. Rows that stay keep their identity, across a lock
    // too (see Wipe). A file that may not be replaced leaves the notebook
    // read-only, with its notice.
    void OpenSealed(sealed::Key key, sealed::SecretBuffer &payload);
    // The same for what sealed::Open gave (its key and payload taken): the
    // file's stamp is checked against the nonce of the file that was read,
    // so that a file put in place while the key was derived is not taken
    // for the one read, and the next check (CatchUp) reads it.
    void OpenSealed(sealed::Opened &opened);
    // The notebook locks: the entries, the base and the key are zeroed. The
    // rows stay, empty; nothing can be changed until OpenSealed. What is
    // kept of them is a keyed hash of each (keyed by a subkey of the
    // notebook's key, wiped with it), for the rows read at the login to be
    // lined up with: the views
    // follow their entries across the lock as across any re-read.
    void Wipe();
    bool IsWiped() const { return wiped_; }
    // The sealed form was turned off: the entries stay, and each change from
    // now on goes to the vault file, once it is open (Opened()).
    void UseLegacy();
    // Whether `typed` (code page 936 bytes) is the master password of the
    // open sealed notebook: its key derived again. Slow.
    bool SealedPasswordMatches(const QByteArray &typed) const;
    // Seals the entries, caught up first, anew under a new master password,
    // with a new salt and the derivation cost `params` (chosen again, as for
    // a first seal: the machine may be faster now). Slow. Should it fail,
    // the key kept is the one the file in place is sealed under: the new one
    // when only the folder's flush failed.
    void ResealUnder(const QByteArray &password, const sealed::KdfParams &params);
    // The entries as the vault file holds them.
    QByteArrayView Bytes() const;
    const sealed::Key &SealedKey() const { return key_; }

    // What a wiped row keeps of its entry.
    using EntryHash = std::array<unsigned char, 8>;

signals:
    // The rows as a table model tells them.
    void rowsAboutToBeInserted(int first, int last);
    void rowsInserted();
    void rowsAboutToBeRemoved(int first, int last);
    void rowsRemoved();
    void rowsChanged(int first, int last);
    // The rows are replaced by another version of the notebook (a re-read,
    // a merge, the login after a lock): `fromOld[k]` is where the entry of
    // old row k stands after, or -1, and `count` the number of rows after.
    // rowsAboutToFollow comes before the rows change, rowsFollowed once
    // they have: one change however many places moved, for what holds a
    // row to follow its entry.
    void rowsAboutToFollow(const std::vector<qint64> &fromOld, qint64 count);
    void rowsFollowed(const std::vector<qint64> &fromOld, qint64 count);
    // Whether the notebook may be changed may have changed.
    void stateChanged();
    // The changes made so far can no longer be taken back where they were
    // made: a write failed and the rows are read again, the rows were
    // replaced by a merge, or the entries were wiped.
    void changesForgotten();
    // The rows were replaced by a merge with a conflict copy.
    void rowsReplaced();
    // The sealed file on the disk no longer opens with this notebook's key.
    void passwordChangedOnDisk();

private:
    [[noreturn]] void refuse() const;
    [[noreturn]] void turnReadOnly(const QString &notice);
    [[noreturn]] void refuseTooLarge();
    // Storage for `count` rows before a file is written: memory that runs
    // out afterwards would leave the file holding entries the rows do not.
    void reserveRows(std::size_t count);
    void change(const std::function<void()> &write);
    // Reads the records, a failure kept in `failure`: it touches nothing of
    // the notebook but the vault file, and runs on the worker of LoadBehind.
    void readRecords(vault::Records &into, std::exception_ptr &failure);
    // Hands read records (and the failure of reading them) to the rows.
    void takeLoaded(vault::Records &records, const std::exception_ptr &failure);
    void reload();
    // The rows of a sealed notebook read at the login, lined up with those
    // before: with the rows themselves, or after a lock with their hashes.
    std::vector<qint64> followAtLogin(const vault::Records &records, const sealed::Key &key) const;
    void openSealed(sealed::Key key, sealed::SecretBuffer &payload, const QByteArray &readNonce);
    void sealRows(qsizetype count, const std::function<void(TLockboxRecord *)> &fill);
    void loadSealed(vault::Records &into);
    void keepRowsInMemory();
    void restamp();
    FileStamp currentStamp() const;
    void readCurrent(vault::Records &into);
    // Puts `next` in place of the rows; `fromOld[k]` is the new row of old
    // row k, or -1. Told as one change (rowsAboutToFollow, rowsFollowed),
    // however scattered the moves: what the views hold follows its entry.
    void applyRows(vault::Records &next, const std::vector<qint64> &fromOld);
    // CatchUp; `follow`, when given, is a row of the rows before, moved to
    // where its entry stands after, or -1 when nothing followed it.
    bool catchUp(int *follow);
    void makeRoomForOne();
    // The rows' state as read: kept in this computer's records.
    void rememberBase();
    // The two-way merges waiting for their lineage, kept across a start.
    void rememberLate();

    // The lineage. The record hashes follow the rows by the signals above.
    lineage::Store &store();
    const unsigned char *hashKey();
    void ensureHashes();
    lineage::StateId mineId();
    // Before a change writes the file: the state it makes, `removed` rows
    // from `first` on replaced by `inserted`, listed and kept.
    void noteChange(std::size_t first, std::size_t removed,
                    std::span<const TLockboxRecord> inserted);
    // The base of a merge of the rows' state `mine` with the arriving state
    // `theirs`: the newest state known here that both came from, with its
    // hashes; for a file cut inside a record (`cut`), only when a computer
    // wrote its whole records as a state.
    std::optional<lineage::StateId> findBase(const lineage::StateId &mine,
                                             const lineage::StateId &theirs,
                                             const lineage::Hashes &theirsHashes, bool cut,
                                             lineage::Hashes &baseHashes);
    void writeWhole(vault::Records &entries, const std::vector<qint64> &fromOld,
                    const QList<lineage::StateId> &parents);
    bool fileChangedOnDisk() const;
    QByteArray lineageSignature() const;
    bool lateLineageMayHaveArrived() const;
    bool takeOutLateDeletions(int *follow);

    LockboxRecordFile &file_;
    FileStamp stamp_;
    QString stateDir_;
    lineage::Store store_;
    lineage::Hashes hashes_;
    bool hashesSealed_ = false;
    bool hashesValid_ = false;
    lineage::HashKey hashKey_;
    int insertFirst_ = 0;
    int insertLast_ = -1;
    // Arrivals merged two-way for want of their lineage: theirs and mine
    // before the merge, looked at again when lineage files change.
    struct LateArrival {
        lineage::StateId theirs;
        lineage::StateId mine;
    };
    std::vector<LateArrival> late_;
    QByteArray lineageSeen_;
    qint64 cameBack_ = 0;
    bool mergeWritten_ = false;
    // What the last catch-up merged, told once the change is done.
    qint64 mergedAdded_ = 0;
    qint64 mergedRemoved_ = 0;
    bool merged_ = false;
    QString path_;
    // The records as loaded, taken over without a copy.
    vault::Records rows_;
    QString readOnlyNotice_;
    QString sealedPath_;
    sealed::Key key_;
    bool wiped_ = false;
    // While wiped: a keyed hash of each row's entry as it was before.
    std::vector<EntryHash> wipedHashes_;
    struct PendingLoad;
    std::unique_ptr<PendingLoad> pending_;
};

} // namespace notebook
