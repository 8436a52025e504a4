/*
 * Looks for the control interface's token in three places and returns its bytes, perhaps with a
 * warning, or one line of refusal. LoadControlToken settles on the first place that is present:
 * trouble there ends in a refusal and does not fall through to the next. Both readers pass a token
 * they accept through taken(), which checks its length.
 */
#include "control/ControlTokenSource.h"

#include "control/SettingsFilePrivacy.h"
#include "control/TokenFile.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <utility>

namespace {

// Below this a token can be guessed by trying: 16 random hex digits are 64 bits.
constexpr qsizetype kGuessableBelow = 16;

QString refusal(const QString& problem) {
    return QStringLiteral("控制接口未开启: ") + problem;
}

// systemd's credential of the name, where the service was given one.
QString credentialPath() {
    const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty())
        return {};
    const QString path = QDir(folder).filePath(QStringLiteral("control-token"));
    struct stat status {};
    // lstat looks at the entry itself, so even a dangling symbolic link counts as present and is
    // not passed over for a weaker place.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? path : QString();
}

ControlToken taken(SecretBytes secret) {
    ControlToken token;
    // A short token only warns and is still used: 15 characters warn, 16 do not. The count has to
    // be taken before the secret is moved away below.
    if (secret.characterCount() < kGuessableBelow)
        token.warnings.append(QStringLiteral("控制接口的令牌少于 %1 个字符, 容易被猜到: "
                                             "openssl rand -hex 16 生成一个")
                                  .arg(kGuessableBelow));
    token.secret = std::move(secret);
    return token;
}

ControlToken fromFile(const QString& name, const QString& path, TokenFileKind kind) {
    TokenFileContent content = ReadTokenFile(path, kind);
    if (!content.problem.isEmpty())
        return {{}, refusal(QStringLiteral("%1 %2 %3").arg(name, path, content.problem)), {}};
    return taken(std::move(content.token));
}

ControlToken fromSettingsFile(const QString& path) {
    SecretBytes secret = SecretBytes::FromText(
        IniSnapshot(path).ReadString(QStringLiteral("Control"), QStringLiteral("Token"), {}));
    if (secret.isEmpty())
        return {{}, refusal(QStringLiteral("没有设置 Token")), {}};
    // Runs only once a token was found, so a settings file without one is not touched here. If it
    // reports a problem, the secret already read is dropped.
    const QString problem = MakeSettingsFilePrivate(path);
    if (!problem.isEmpty())
        return {{}, refusal(QStringLiteral("设置文件 %1 %2").arg(path, problem)), {}};
    return taken(std::move(secret));
}

} // namespace

ControlToken LoadControlToken(const ControlSettings& settings, const QString& settingsPath) {
    const QString credential = credentialPath();
    if (!credential.isEmpty())
        return fromFile(QStringLiteral("systemd 凭据"), credential, TokenFileKind::Credential);
    if (!settings.tokenFile.isEmpty()) {
        // filePath leaves an absolute name as it is: with settings in /a/relay.ini, "tok" becomes
        // /a/tok, while /b/tok stays /b/tok.
        const QString path =
            QDir(QFileInfo(settingsPath).absolutePath()).filePath(settings.tokenFile);
        return fromFile(QStringLiteral("令牌文件"), path, TokenFileKind::Private);
    }
    return fromSettingsFile(settingsPath);
}
