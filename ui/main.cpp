// The korvala program: the window and its worker. Takes no options; started with any argument
// it skips the glass look.
#include "glass.h"
#include "helpview.h"
#include "mw.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prepareWebEngine();
    QApplication app(argc, argv);
    int result = 0;
    {
        MW window;
        if (isCompositionEnabled() && argc == 1) {
            extendFrameIntoClientArea(&window, -1, -1, -1, -1);
            window.applyGlassLook();
        }
        window.show();
        result = app.exec();
    }
    return result;
}
