/*
 * Turns a notebook in the clear to its sealed form behind a row of refusals, each thrown before
 * TurnOn is reached: already sealed, still the initial password, a password that SealingRefusal
 * turns down, or a second typing that differs. A weak password is only warned about. The key
 * derivation parameters are settled last, and FinishTurn makes the exit status out of what TurnOn
 * returns.
 */
#include "Command.h"

#include "notebook/PasswordChoice.h"
#include "platform/Cp936.h"
#include "platform/Memory.h"
#include "transfer/Texts.h"

// seal: the notebook turned to its sealed form (LockboxF.sealed, config.ini
// marked sealed), once the master password is typed again.
namespace cli
{
using namespace transfer;

namespace
{
// Its paragraph of --help.
const QString ChineseHelp =
    QStringLiteral("  seal  加密保存：再输入一次主密码后，把条目加密保存在 LockboxF.sealed 中，\n"
                   "        config.ini 中不再有主密码。主密码还是初始密码时拒绝（请先修改密码）。\n"
                   "        加密后，没有主密码，任何人，包括本程序，都无法打开这些条目；\n"
                   "        Windows 版的密码箱无法打开加密保存的密码箱。\n");
const QString EnglishHelp = QStringLiteral(
    "  seal  Asks for the master password once more, then keeps the entries\n"
    "        encrypted in LockboxF.sealed, and config.ini no longer holds the master\n"
    "        password. Refused while it is the initial one (change it first). Sealed,\n"
    "        the entries open only with the master password: nobody, this program\n"
    "        included, can open them without it. The Windows copies cannot open a\n"
    "        sealed notebook.\n");

class Seal : public DatabaseCommand
{
public:
    QString Name() const override { return QStringLiteral("seal"); }
    QString Help(bool english) const override { return english ? EnglishHelp : ChineseHelp; }

protected:
    bool Writes(const Invocation &) const override { return true; }

    int ExecuteWithDatabase(const Invocation &invocation) override
    {
        if (Session().IsSealed())
            throw Stop{Refused, Tr("密码箱已经是加密保存的。", "The notebook is sealed already.")};
        // Refused before it is asked for again: anyone who has read the help
        // window knows the initial password.
        if (Session().HoldsInitialPassword()) {
            // An outcome filled in by hand, only to get its wording from OutcomeText instead of
            // repeating it here.
            sealedform::Outcome initial;
            initial.result = sealedform::Result::InitialPassword;
            throw Stop{Refused, sealedform::OutcomeText(initial, true, !Chinese())};
        }
        // Held in code page 936, as the Decode for the weakness warning shows, so what is typed
        // must be encoded before the two are compared.
        const QByteArray &password = Password();
        // Sealed, the entries are only as safe as the password.
        if (const QString refusal = notebook::SealingRefusal(password, !Chinese());
            !refusal.isEmpty())
            throw Stop{Refused, refusal};
        // Told before the prompt, while the user can still back out: nothing has been changed yet.
        invocation.Out(
            Tr("加密保存后，条目只能用主密码打开：忘记了主密码，任何人，包括本程序，"
               "都无法再打开这些条目！！！Windows 版的密码箱也无法打开加密保存的密码箱。\n",
               "Once sealed, the entries open only with the master password: forget it, and "
               "nobody, this program included, can open them again. The Windows copies of the "
               "program cannot open a sealed notebook.\n"));
        QByteArray typed = invocation.AskPassword(
            Tr("再次输入主密码以加密保存：", "Master password again, to seal: "));
        // The terminal's bytes are taken as UTF-8: 密 arrives as the three bytes E5 AF 86 and
        // becomes the two bytes C3 DC, the form the password has.
        std::optional<QByteArray> again = cp936::Encode(QString::fromUtf8(typed));
        mem::Wipe(typed);
        // Text that cannot be encoded gives no value and counts as a mismatch. The result is kept
        // in a bool so that the encoded copy can be wiped before the throw below.
        const bool same = again && *again == password;
        if (again)
            mem::Wipe(*again);
        if (!same)
            throw Stop{Refused, Tr("啊哦！密码错误！！！", "Wrong master password.")};
        // Typed twice here already: the warning is told, and the seal goes on.
        if (const QString weak = notebook::WeakPasswordWarning(cp936::Decode(password), !Chinese());
            !weak.isEmpty())
            invocation.Error(
                Chinese()
                    ? weak.left(weak.lastIndexOf(QStringLiteral("仍要"))) +
                          QStringLiteral("建议先在 lockbox 的“修改密码”中换一个更强的主密码。")
                    : weak + QStringLiteral(" Consider a stronger one (修改密码 in lockbox)."));
        // KdfChoice may hold a function, which is then called for the parameters; when it is
        // empty, Calibrate picks them.
        const sealed::KdfParams params = KdfChoice() ? KdfChoice()() : sealed::Calibrate();
        const int status = FinishTurn(invocation, Session().TurnOn(password, params), true);
        // Any other status is returned as it is, without claiming that the notebook is sealed.
        if (status == Done)
            invocation.Out(Tr("密码箱已加密保存在 %1 中。\n", "The notebook is sealed in %1.\n")
                               .arg(Session().SealedPath()));
        return status;
    }
};
} // namespace

std::unique_ptr<Command> MakeSeal()
{
    return std::make_unique<Seal>();
}
} // namespace cli
