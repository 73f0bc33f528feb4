#pragma once
#include <QObject>

#include <array>
#include <chrono>

class QTimer;

// Puts an entry's texts on the desktop's clipboard. A password goes there
// marked as a secret, so that clipboard managers keep no history of it, and
// is taken off again after a short while, when the notebook locks and when
// the program ends, while the clipboard's text is still that password:
// whoever holds it by then, this program or a clipboard manager that took it
// over to keep it after the program ends. Text copied since stays.
class TSecretClipboard : public QObject
{
    Q_OBJECT
public:
    // The MIME format, and its value, that KDE's and other clipboard
    // managers read as "do not keep".
    static inline const QString HintFormat = QStringLiteral("x-kde-passwordManagerHint");
    static inline const QByteArray HintValue = QByteArrayLiteral("secret");
    static constexpr std::chrono::milliseconds DefaultClearDelay{10000};

    explicit TSecretClipboard(QObject *parent = nullptr);
    // Takes the secret off the clipboard if it is still there.
    ~TSecretClipboard() override;

    void CopyText(const QString &text);
    // The secret handed in is zeroed where it was the last copy: the
    // clipboard's data keeps one of its own, zeroed when it goes.
    void CopySecret(QString secret);
    // Takes the secret off the clipboard if the clipboard's text is still
    // the secret, and forgets it.
    void ClearSecret();
    // Whether the clipboard's text is the secret copied last.
    bool HoldsSecret() const;

    // How long a secret stays on the clipboard, for every copy from now on.
    // Test seam; DefaultClearDelay unless set.
    static void SetClearDelay(std::chrono::milliseconds delay);
    static std::chrono::milliseconds ClearDelay();

private:
    using Digest = std::array<unsigned char, 32>;
    Digest digestOf(const QString &text) const;
    void forget();

    QTimer *ClearTimer;
    // The secret is known again by a keyed hash of its text, under a key
    // drawn for each copy: no copy of it is kept beside the clipboard's own.
    bool copied_ = false;
    std::array<unsigned char, 32> key_{};
    Digest digest_{};
};
