// Sends one file to a player's root folder as Tevarro would after a row
// finishes, for bench/player_copy.sh and for trying a real player by hand:
//
//   tevarro_player_send ROOT VIDEO.mp4 [THUMB.THM] [TITLE]
//   tevarro_player_send --list [ROOT...]
//   tevarro_player_send --make-ipod ROOT MODEL   (a blank iPod, e.g. MA002)
//
// Prints where the video went and the wall time of the send in seconds.
#include "player/player.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QFile>

#include <cstdio>

#ifdef TEVARRO_WITH_GPOD
extern "C" {
#include <gpod/itdb.h>
}
#endif

using namespace tevarro::player;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (!args.isEmpty() && args[0] == QLatin1String("--list")) {
        for (const Player& p : FindPlayers(args.mid(1))) {
            std::printf("%s\t%s\t%s\t%s\n", p.kind == PlayerKind::Ipod ? "iPod" : "PSP", qPrintable(p.root),
                        qPrintable(p.name), p.CanReceive() ? "ready" : qPrintable(p.refusal));
        }
        return 0;
    }
#ifdef TEVARRO_WITH_GPOD
    if (args.size() == 3 && args[0] == QLatin1String("--make-ipod")) {
        GError* error = nullptr;
        if (!itdb_init_ipod(QFile::encodeName(args[1]).constData(), args[2].toUtf8().constData(), "Bench", &error)) {
            std::fprintf(stderr, "cannot make an iPod: %s\n", error ? error->message : "");
            return 1;
        }
        return 0;
    }
#endif
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tevarro_player_send ROOT VIDEO.mp4 [THUMB.THM] [TITLE]\n"
                             "       tevarro_player_send --list [ROOT...]\n");
        return 2;
    }
    const std::optional<Player> player = PlayerAt(args[0]);
    if (!player) {
        std::fprintf(stderr, "no iPod or PSP at %s\n", qPrintable(args[0]));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const SendResult r = SendToPlayer(*player, args[1], args.value(2), args.value(3, QStringLiteral("Tevarro")));
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (r.status != SendStatus::Sent) {
        std::fprintf(stderr, "FAILED: %s\n", qPrintable(r.reason));
        return 1;
    }
    std::printf("%s\t%.3f\n", qPrintable(r.placedAt), seconds);
    return 0;
}
