#pragma once
#include "Sealed.h"
#include "Settings.h"

#include "lockbox_config.h"
#include "platform/IoError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Which of its two forms a notebook is kept in, and the one owner of turning
// the sealed form on and off, used by both programs.
//
// The legacy pair is config.ini with the master password and LockboxF.qxe
// with the entries, as the Windows copies keep them. The sealed form is
// config.ini marked sealed (settings::MarkSealed) and LockboxF.sealed. The
// mark in config.ini is the switch: whatever else a crash leaves in the
// folder, config.ini says which file holds the notebook, and that file is
// whole. A file of the other form found beside it is a leftover of a crash.
//
// Every function here is synchronous, touches no widget and may run on any
// thread, but not while another writes the same folder. A caller that holds
// config.ini or LockboxF.qxe open closes them first and opens the new form
// afterwards.
namespace sealedform
{

enum class Form { Legacy, Sealed };

// The form a notebook with these settings is kept in.
Form FormOf(const TConfigRecord &settings);

// Paths of the files of both forms in `dataDir`.
QString ConfigPath(const QString &dataDir);
QString VaultPath(const QString &dataDir);
QString SealedPath(const QString &dataDir);
// LockboxF.qxe being written while the sealed form is turned off.
QString VaultTempPath(const QString &dataDir);

enum class Result {
    // The notebook is in the new form, and the old form's file is gone.
    Done,
    // The notebook is in the new form, but removing the old form's file, or
    // making its removal reach the disk, failed (`step` and `error` say
    // which). Nothing is lost: opening the notebook removes a leftover
    // LockboxF.qxe; a leftover LockboxF.sealed is ciphertext only.
    DoneOldFileLeft,
    // TurnOn: the master password is still the initial one, which anyone
    // who has read the help window knows. Nothing was written.
    InitialPassword,
    // TurnOn: `password` is not the master password of `settings`. Nothing
    // was written.
    WrongPassword,
    // TurnOn on a notebook already sealed, TurnOff on one that is not.
    // Nothing was written.
    AlreadyInThatForm,
    // TurnOn: LockboxF.qxe is a symbolic link (`path` names where it
    // leads). Sealing would remove the link and leave the file it leads to,
    // every entry in the clear, outside the folder and unnamed. Nothing was
    // written.
    VaultIsALink,
    // A file of the new form's name is already in the folder and is not a
    // leftover of this notebook (`path` names it): a LockboxF.sealed that
    // does not open with this password to these entries, or a LockboxF.qxe
    // that does not hold these entries. It may be someone's notebook, so it
    // is not overwritten. Nothing was written.
    FileInTheWay,
    // The data folder this program locked at its start is no longer at
    // `dataDir` (onecopy::FolderReplaced): the folder there is not this
    // program's to write. Nothing was written; `path` names the folder.
    FolderReplaced,
    // A step failed before the switch (`step` and `error` say which); the
    // notebook is in its old form, its files as they were, and any file of
    // the new form made on the way is removed. With step CheckSealed and no
    // error, the sealed file read back did not hold the entries.
    Failed,
};

// The steps, in the order they run.
enum class Step {
    None,
    // TurnOn: reading LockboxF.qxe whole.
    ReadVault,
    // TurnOn: deriving the key and writing LockboxF.sealed whole.
    WriteSealed,
    // TurnOn: reading LockboxF.sealed back and comparing it with the entries.
    CheckSealed,
    // TurnOff: writing LockboxF.qxe whole.
    WriteVault,
    // Both: saving config.ini, the switch.
    SaveSettings,
    // Both: removing the old form's file and flushing the folder.
    RemoveOld,
};

struct Outcome {
    Result result = Result::Failed;
    Step step = Step::None;
    // The file failure of `step`, when there was one.
    std::optional<EInOutError> error;
    // The file Result::FileInTheWay and Result::DoneOldFileLeft are about.
    QString path;
    // With Failed at SaveSettings: config.ini could not be put back as it
    // was either, so the files of both forms were kept, each holding the
    // whole notebook; whichever config.ini names opens.
    bool bothKept = false;
};

// Turns the sealed form on. `password` is the master password's code page
// 936 bytes as typed; it must open `settings` (settings::PasswordMatches)
// and must not be `initialPassword`. `settings` is the record in config.ini
// now; its show-help byte is kept. `params` are the derivation's cost (the
// caller calibrates: sealed::Calibrate()).
//
// Reads LockboxF.qxe whole (read-only; a missing file is an empty notebook,
// a partial record at its end is not an entry and is not kept); seals it to
// LockboxF.sealed under a new key (a fresh salt); reads that back and
// compares it with the entries byte for byte; only then saves config.ini
// marked sealed (flushed), removes LockboxF.qxe and flushes the folder.
// Slow: one key derivation, two when a leftover LockboxF.sealed is checked.
//
// Throws std::bad_alloc when the derivation's memory cannot be had (nothing
// written then), std::invalid_argument for parameters outside
// sealed::ParamsAcceptable.
Outcome TurnOn(const QString &dataDir, const QByteArray &password, const TConfigRecord &settings,
               const sealed::KdfParams &params,
               const QByteArray &initialPassword = QByteArrayLiteral(LOCKBOX_INITIAL_PASSWORD));

// Turns the sealed form off. `payload` is the opened notebook
// (sealed::Opened::payload: whole 165-byte records), `password` the master
// password it was opened with (at most 20 bytes: it goes back into
// config.ini), `settings` the record in config.ini now (marked sealed; its
// show-help byte is kept).
//
// Writes LockboxF.qxe whole (a temporary file beside it, mode 0600,
// fdatasync, rename, fsync of the folder), then config.ini with the master
// password (flushed), the switch back to the legacy pair, then removes
// LockboxF.sealed and flushes the folder. A crash at any moment leaves one
// whole notebook. Throws std::invalid_argument for a payload of partial
// records or a password longer than 20 bytes.
Outcome TurnOff(const QString &dataDir, const sealed::SecretBuffer &payload,
                const QByteArray &password, const TConfigRecord &settings);

// What a cleanup at an opening may do. A read-only command (lockbox-cli ls,
// show, export) removes nothing, not even what this computer left: it only
// tells what lies in the folder.
enum class Cleaning { OwnLeftovers, NothingRemoved };

// What CleanUpAfterOpen found.
enum class Leftover {
    // No LockboxF.qxe beside the sealed file.
    None,
    // LockboxF.qxe was what a seal or an unseal of this computer that was
    // interrupted left (its note names the file), or the plain copy a seal
    // could not remove; it is removed and the removal flushed.
    Removed,
    // LockboxF.qxe holds the entries of the sealed notebook in the clear, but
    // no note of this computer names it: it may be another computer's newer
    // state that a sync tool brought before its config.ini (an unseal over
    // there). It is kept; the owner is told (BothFormsText).
    Kept,
    // LockboxF.qxe holds other entries than the sealed notebook and is not a
    // plain copy a seal left: not a leftover of it, so it is kept. It may
    // hold passwords in the clear: the owner is told (VaultPath names it).
    Differs,
    // LockboxF.qxe is this notebook's plain copy (the entries a seal could
    // not remove, or the same entries as the sealed file), and it could be
    // neither removed nor emptied: the entries are in the clear beside the
    // sealed file. The owner is told at every opening (PlainCopyLeftText)
    // until it is gone, whatever changes the notebook has had since.
    PlainCopyLeft,
};

// Run on a sealed notebook once LockboxF.sealed has opened with the right
// password, before anything else is written: removes what a seal or an
// unseal of this computer that was interrupted left in the clear beside it
// (the LockboxF.qxe and LockboxF.qxe.tmp its note names), and the plain copy
// a seal could not remove, once it can. Nothing else is removed: with a sync
// tool, a LockboxF.qxe of the same entries may be another computer's unseal
// whose config.ini has not arrived yet (Kept). A copy that cannot be removed
// is PlainCopyLeft, `failure` (when given) set to why; only reading a
// LockboxF.qxe to compare it throws EInOutError. The sealed notebook is
// unaffected either way. With Cleaning::NothingRemoved nothing is removed
// or forgotten; what would go is None.
Leftover CleanUpAfterOpen(const QString &dataDir, const sealed::SecretBuffer &payload,
                          std::optional<EInOutError> *failure = nullptr,
                          Cleaning cleaning = Cleaning::OwnLeftovers);

// Run on the legacy pair once its master password is known right: removes
// what a seal or an unseal of this computer that was interrupted left of the
// sealed form beside it, the LockboxF.sealed and LockboxF.sealed.tmp its
// note names. Any other LockboxF.sealed is kept (sealing refuses then,
// FileInTheWay, unless it holds these entries): it may be another
// computer's seal that a sync tool brought before its config.ini. Then
// `otherFormKept` (when given) is set, for the caller to tell
// BothFormsText; otherwise it is cleared.
// Never throws: a file that cannot be read or removed stays, and the next
// opening tries again. True when a leftover was removed.
bool CleanUpLegacy(const QString &dataDir, bool *otherFormKept = nullptr,
                   Cleaning cleaning = Cleaning::OwnLeftovers);

// Both forms' files lie in the data folder and the one config.ini does not
// name was kept: which form config.ini names (`named`), that the other file
// was left for the owner to check, and that it may be another computer's
// newer state. English for lockbox-cli in another locale.
QString BothFormsText(const QString &dataDir, Form named, bool english = false);

// While this computer seals or unseals a notebook it keeps a note outside
// the data folder (which a sync tool may carry to other computers) of the
// files it is about to write and remove: LockboxF.sealed by the salt,
// nonce and size of its header, LockboxF.qxe by its device, inode and size;
// never a secret. It is removed once the switch is done and nothing it
// names is left. At an opening only a leftover such a note names is
// removed: one this computer left. One note per data folder, named by a
// hash of the folder's canonical path, in "<StateDir()>/switching".
QString NotePath(const QString &dataDir);

// The plain copy of a notebook a seal could not remove (Result::
// DoneOldFileLeft, or Leftover::PlainCopyLeft): `path` names it, `error`
// the failure. English for lockbox-cli in another locale.
QString PlainCopyLeftText(const QString &path, const QString &error, bool english = false);

// Where the plain copies a seal could not remove are remembered, by their
// identity on the disk (device, inode, size, time of last change), so that
// they are known again at later openings whatever changed in the notebook:
// "<StateDir()>/plain-copies". Holds no entry.
QString PlainCopiesPath();

// The folder of this computer's own state, outside every data folder:
// "$XDG_STATE_HOME/Lockbox", or "$HOME/.local/state/Lockbox"; made 0700
// when something is written into it.
QString StateDir();
// Test seam: `dir` in place of StateDir() (each test's own computer); empty
// goes back to the environment's.
void SetStateDir(const QString &dir);

// Test seam: when it returns true for a step, TurnOn or TurnOff stops just
// before that step as a process killed there would: the files and the note
// stay as they are, and the Outcome is Failed at that step with no error.
void SetStopBefore(std::function<bool(Step)> stop);

// Test seam: when set, emptying (Empty) or removing (Remove) a file that
// holds entries in the clear fails with the errno returned, 0 letting it
// go on; as root nothing else makes them fail.
enum class ClearFileOp { Empty, Remove };
void SetClearFileFault(std::function<int(ClearFileOp)> fault);

// What went wrong, in the program's voice (Chinese, or English for
// lockbox-cli in another locale), with the file failure's message and the
// form the notebook is in now. Empty for Done.
QString OutcomeText(const Outcome &outcome, bool turningOn, bool english = false);

} // namespace sealedform
