#pragma once
#include <QObject>
#include <QPointer>

#include <chrono>

class QMimeData;
class QTimer;

// Puts an entry's texts on the desktop's clipboard. A password goes there
// marked as a secret, so that clipboard managers keep no history of it, and
// is taken off again after a short while, when the notebook locks and when
// the program ends, unless something else has been copied since.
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
    void CopySecret(const QString &secret);
    // Takes the secret off the clipboard if nothing else has been copied
    // since it was put there.
    void ClearSecret();
    // Whether the clipboard holds the secret this program put there.
    bool HoldsSecret() const;

    // How long a secret stays on the clipboard, for every copy from now on.
    // Test seam; DefaultClearDelay unless set.
    static void SetClearDelay(std::chrono::milliseconds delay);
    static std::chrono::milliseconds ClearDelay();

private:
    QTimer *ClearTimer;
    // The clipboard owns the data; it is gone once something else is copied.
    QPointer<QMimeData> secret_;
};
