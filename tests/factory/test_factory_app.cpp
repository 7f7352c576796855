// The factory menu as a user meets it: vr_app over ircore_sim, the hidden settings pad's code
// typed through the key device, and what the tree, the screen, the core's frames, the shell log
// and the configuration show.
#include "settings/settings_pad.h"

using namespace settings_app;
using namespace std::chrono_literals;

namespace {

bool menu_open(const Device &d)
{
    return d.tree().find("text=\"工厂模式\"") != std::string::npos;
}

} // namespace

TEST(FactoryMenuApp, Explore)
{
    setenv("VR_PROGRESS_DIVISOR", "10", 1);
    Device d("fac_menu");
    pad_code(d, "8142");
    ASSERT_TRUE(d.wait([&] { return menu_open(d); })) << d.tree();
    std::this_thread::sleep_for(3s);
    std::cout << d.tree() << std::endl;
    system(("cp " + d.root() + "/sim/screen.png /tmp/facx/menu.png").c_str());
    d.press(KEY_DOWN, "key ");
    std::this_thread::sleep_for(2s);
    std::cout << d.tree() << std::endl;
    d.press(KEY_MENU, "key ");
    std::this_thread::sleep_for(3s);
    std::cout << d.tree() << std::endl;
    system(("cp " + d.root() + "/sim/screen.png /tmp/facx/confirm.png").c_str());
    std::cout << d.log().substr(d.log().size() > 6000 ? d.log().size() - 6000 : 0) << std::endl;
}
