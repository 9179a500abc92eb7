/* A weston module for the end-to-end tests: on SIGUSR2 the compositor asks every top-level
 * window to close (xdg_toplevel.close), as a window's close box or a task bar's Close does on a
 * desktop. Load with: weston --modules=PATH/vantor-weston-close.so */
#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>

#include <signal.h>

static int CloseAllWindows(int signal_number, void* data) {
    struct weston_compositor* compositor = data;
    struct weston_layer* layer;
    struct weston_view* view;
    int asked = 0;
    (void)signal_number;
    wl_list_for_each(layer, &compositor->layer_list, link) {
        wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
            struct weston_desktop_surface* window =
                weston_surface_get_desktop_surface(view->surface);
            if (window != NULL) {
                weston_desktop_surface_close(window);
                ++asked;
            }
        }
    }
    weston_log("vantor-weston-close: asked %d window(s) to close\n", asked);
    return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
    struct wl_event_loop* loop = wl_display_get_event_loop(compositor->wl_display);
    (void)argc;
    (void)argv;
    return wl_event_loop_add_signal(loop, SIGUSR2, CloseAllWindows, compositor) != NULL ? 0 : -1;
}
