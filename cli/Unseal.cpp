/*
 * Turns a sealed notebook back into the legacy form. The command refuses a notebook that is not
 * sealed, warns that the entries will lie in the clear, then has the session turn sealing off with
 * the password. FinishTurn makes the outcome into the status that is returned.
 */
#include "Command.h"

#include "transfer/Texts.h"

// unseal: the notebook turned back to the legacy pair (LockboxF.qxe, and the
// master password in config.ini).
namespace cli
{
using namespace transfer;

namespace
{
// Its paragraph of --help.
const QString ChineseHelp =
    QStringLiteral("  unseal  取消加密保存：条目重新不加密地保存在 LockboxF.qxe 中，\n"
                   "        主密码重新写入 config.ini。\n");
const QString EnglishHelp = QStringLiteral(
    "  unseal  Keeps the entries in the clear in LockboxF.qxe again, and the master\n"
    "        password in config.ini.\n");

class Unseal : public DatabaseCommand
{
public:
    QString Name() const override { return QStringLiteral("unseal"); }
    QString Help(bool english) const override { return english ? EnglishHelp : ChineseHelp; }

protected:
    bool Writes(const Invocation &) const override { return true; }

    int ExecuteWithDatabase(const Invocation &invocation) override
    {
        // Checked first, so that a notebook already in the clear is refused before the warning is
        // printed and before Password() is called.
        if (!Session().IsSealed())
            throw Stop{Refused, Tr("密码箱没有加密保存。", "The notebook is not sealed.")};
        invocation.Out(
            Tr("取消加密保存后，条目将再次不加密地保存在 LockboxF.qxe 中：任何能读取这个文件的人"
               "都能看到所有密码！！！\n",
               "Unsealed, the entries are stored in the clear again in LockboxF.qxe: anyone who "
               "can read that file sees every password.\n"));
        const int status = FinishTurn(invocation, Session().TurnOff(Password()), false);
        // The path is asked for after the turn; with another status this line is left out and the
        // status alone is returned.
        if (status == Done)
            invocation.Out(Tr("已取消加密保存：条目在 %1 中。\n",
                              "The notebook is unsealed: the entries are in %1.\n")
                               .arg(Session().VaultPath()));
        return status;
    }
};
} // namespace

std::unique_ptr<Command> MakeUnseal()
{
    return std::make_unique<Unseal>();
}

} // namespace cli
