/*
 * Makes the login screen the first one the frame shows.
 */
#include "app/Main.h"
#include "screens/accounts/LoginScreen.h"

namespace bx {

QWidget* makeFirstScreen(MyApp& app)
{
    return new LoginScreen(app);
}

} // namespace bx
