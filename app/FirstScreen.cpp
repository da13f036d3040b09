#include "app/Main.h"
#include "app/PlaceholderScreen.h"

namespace bx {

QWidget* makeFirstScreen(MyApp& app)
{
    return new PlaceholderScreen(app);
}

} // namespace bx
