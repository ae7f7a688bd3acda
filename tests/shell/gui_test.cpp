// The real window under Xvfb: the embedded page, the bridge, events, the policy, the
// window's sizes and the process's exit statuses.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "error/launcher_error.h"
#include "fixtures/deadline.h"
#include "shell/core/app_context.h"
#include "shell/gtk/shell.h"
#include "shell/xvfb.h"

namespace zellwyn_launcher::shell::gtk {
namespace {

using namespace std::chrono_literals;

// Made in main before the tests run and left null when they are only listed. A child process gets
// none of its own, as it enters child_main before that point.
std::unique_ptr<test_support::Xvfb> g_xvfb;

const AppContext& context() {
    // Built on first use and kept until the process ends, so all windows of one process share the
    // same context.
    static const AppContext ctx = build_app_context();
    return ctx;
}

// Records every policy violation from the first moment of each document.
constexpr const char* kViolationRecorder = R"js(
  window.__zlViolations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    window.__zlViolations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
)js";

// Iterates the main loop until `done` or the deadline (`limit` stretched for the load,
// fixtures/deadline.h).
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    // The deadline is looked at between calls of `done`, so a predicate that itself runs js() can
    // overrun the limit by the length of that call.
    test_fixtures::Deadline deadline(limit);
    while (!done()) {
        if (deadline.passed()) return false;
        // The iteration must not block: with no event coming, a blocking one would keep the
        // deadline from being checked. The short sleep below is taken when nothing is pending, so
        // that waiting does not use a whole core.
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs an async function body in the page and answers its result as JSON text, or
// "exception: <message>".
std::string js(WebKitWebView* view, const std::string& body,
               std::chrono::milliseconds limit = 30s) {
    struct Out {
        bool done = false;
        std::string text;
    } out;
    // No world name is given, so the body runs in the page's own script world and sees the page's
    // window variables and bridge. A promise it returns is awaited before the callback comes,
    // which happens on the main loop that spin_until turns below.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            // A body that throws or whose promise is rejected gives no value but an error, whose
            // message becomes the text.
            if (!v) {
                o->text = std::string("exception: ") + (error ? error->message : "?");
                if (error) g_error_free(error);
            } else {
                gchar* json = jsc_value_to_json(v, 0);
                // The text is JSON, so a string comes back with its quotes, as in "\"2.0.9\"". A
                // value with no JSON form, such as undefined, gives null here.
                o->text = json ? json : "undefined";
                g_free(json);
                g_object_unref(v);
            }
            o->done = true;
        },
        &out);
    if (!spin_until([&] { return out.done; }, limit)) return "timeout";
    return out.text;
}

std::string temp_dir(const std::string& name) {
    // The process id keeps test runs going on side by side apart. Within one process the same name
    // gives the same directory, so the windows of successive tests share "data".
    auto dir = std::filesystem::temp_directory_path() /
               ("zl-gui-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A text of a length whose freed copies the engine's allocator does not hand out again at
// once, so a freed one is still found by content.
const std::string kAnswerText = "\"" + std::string(200, 'q') + "\"";

// What the tests' dispatcher offers: the version, a text at once or after 10.5 s of silence,
// a flood of events from worker threads, and a task that sleeps far longer than any test.
Dispatcher test_dispatcher(Shell& shell) {
    // The return value says whether the call was taken. For a name not known here the false at the
    // end makes the bridge reject the call with "Command x not found".
    return [&shell](ipc::IpcCall call) {
        if (call.name == "get_launcher_version") {
            call.respond(true, "\"2.0.9\"");
            return true;
        }
        if (call.name == "flood_events") {
            // Works on a thread of its own so that the main loop stays free to deliver while the
            // producers emit. The answer is sent after all four are joined: it means that
            // everything was emitted, not that the page has received it.
            std::thread([&shell, respond = call.respond] {
                std::vector<std::thread> producers;
                for (int t = 0; t < 4; ++t) {
                    producers.emplace_back([&shell, t] {
                        for (int i = 0; i < 2500; ++i) {
                            shell.events().emit("flood", "{\"t\":" + std::to_string(t) +
                                                             ",\"i\":" + std::to_string(i) + "}");
                        }
                    });
                }
                for (auto& p : producers)
                    p.join();
                respond(true, "null");
            }).detach();
            return true;
        }
        if (call.name == "text") {
            call.respond(true, kAnswerText);
            return true;
        }
        if (call.name == "text_after_silence") {
            std::thread([respond = call.respond] {
                std::this_thread::sleep_for(10500ms);
                respond(true, kAnswerText);
            }).detach();
            return true;
        }
        if (call.name == "sleep_task") {
            // Answers at once while the thread sleeps on, so a test can close the window with the
            // task still running. Nothing joins the thread.
            std::thread([] { std::this_thread::sleep_for(300s); }).detach();
            call.respond(true, "null");
            return true;
        }
        return false;
    };
}

// What a test body works with. The view is fetched once before the body starts, so a test in which
// the shell gives up its view has to ask native_view() again.
struct Page {
    Shell& shell;
    WebKitWebView* view;
    GtkWindow* window;
};

// A view that has not begun to load is not loading either, so the address is checked too: it is
// null at first and must then be one of the embedded page.
bool wait_for_load(WebKitWebView* view) {
    return spin_until([&] {
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr &&
               std::string_view(webkit_web_view_get_uri(view)).rfind("zellwyn://localhost/", 0) ==
                   0;
    });
}

// Opens the window with the embedded page and runs `body` once the page has loaded;
// answers the exit status run gave.
int with_page(const std::function<void(Page&)>& body, WindowOptions options = {}) {
    options.data_directory = temp_dir("data");
    // Added as an init script because violations during the first load would be missed by a
    // listener installed afterwards.
    options.extra_init_scripts.push_back(kViolationRecorder);
    Shell shell(context(), std::move(options));
    // The body runs inside the setup hook, on the main thread and with the window already made.
    // The main loop still turns meanwhile, because js() and spin_until iterate it themselves.
    return shell.run(test_dispatcher(shell), [&]() -> Result<void> {
        auto* view = static_cast<WebKitWebView*>(shell.native_view());
        Page page{shell, view, GTK_WINDOW(shell.native_window())};
        EXPECT_TRUE(wait_for_load(view));
        // A failed ASSERT in the body returns from the body alone, so the exit request below still
        // follows and run can end.
        body(page);
        shell.request_exit(0);
        return {};
    });
}

class Gui : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test opens a window without
        // a display.
        if (!g_xvfb || !g_xvfb->ok()) GTEST_SKIP() << "no Xvfb";
    }
};

TEST_F(Gui, PageLoadsWithoutViolationsAndTheBridgeAnswers) {
    int code = with_page([](Page& p) {
        // This also proves that the recorder ran: without it the variable would be missing and the
        // text "undefined" instead of "[]".
        EXPECT_EQ(js(p.view, "return window.__zlViolations;"), "[]");
        EXPECT_EQ(
            js(p.view,
               "return [typeof window.__ZELLWYN_INTERNALS__, typeof window.__ZELLWYN__,"
               " Object.keys(window.__ZELLWYN__).sort().join(',')];"),
            R"(["object","object","app,core,dialog,dpi,event,fs,image,menu,mocks,path,shell,tray,updater,webview,webviewWindow,window"])");
        EXPECT_EQ(
            js(p.view, "return await window.__ZELLWYN_INTERNALS__.invoke('get_launcher_version');"),
            "\"2.0.9\"");
        // The page gets the rejection as a plain string and not as an Error object, so the caught
        // value can be compared as JSON text.
        EXPECT_EQ(
            js(p.view,
               "try { await window.__ZELLWYN_INTERNALS__.invoke('x', {}); return 'resolved'; }"
               " catch (e) { return e; }"),
            "\"Command x not found\"");
        // A window command outside the allowed set is refused with a message different from that
        // for an unknown command.
        EXPECT_EQ(
            js(p.view,
               "try { await window.__ZELLWYN_INTERNALS__.invoke('plugin:window|start_dragging');"
               " return 'resolved'; } catch (e) { return e; }"),
            "\"Command plugin:window|start_dragging not allowed by ACL\"");
        EXPECT_EQ(js(p.view, "return [location.origin, isSecureContext];"),
                  R"(["zellwyn://localhost",true])");
    });
    EXPECT_EQ(code, 0);
}

TEST_F(Gui, TenThousandEventsFromWorkersArriveCompleteAndInOrder) {
    with_page([](Page& p) {
        // `next` holds the index due from each producer and `wrong` counts the misses. The page
        // waits up to 20 s after the invoke, since its answer can overtake the last batches. That
        // is less than the 30 s of js(), so a loss shows up as counts and not as a bare "timeout".
        std::string result = js(p.view, R"js(
            const next = [0, 0, 0, 0];
            let count = 0, wrong = 0, ui = 0;
            // The interface's own bridge receives the same batches.
            window.__zellwyn_deliver = (b) => { for (const it of b) if (it.event === 'flood') ui++; };
            const stop = await window.__ZELLWYN__.event.listen('flood', (e) => {
              if (e.payload.i !== next[e.payload.t]) wrong++;
              next[e.payload.t] = e.payload.i + 1;
              count++;
            });
            await window.__ZELLWYN_INTERNALS__.invoke('flood_events', {});
            const start = Date.now();
            while (count < 10000 && Date.now() - start < 20000) {
              await new Promise((r) => setTimeout(r, 20));
            }
            await stop();
            return [count, wrong, next, ui];
        )js");
        // All 10000 events came, none out of order, each producer reached 2500, and the
        // interface's own receiver counted the same 10000.
        EXPECT_EQ(result, "[10000,0,[2500,2500,2500,2500],10000]");
    });
}

TEST_F(Gui, PolicyRefusesInlineScriptAndEval) {
    with_page([](Page& p) {
        // Tries three ways to run text as code, one after the other: an inline script element,
        // eval and the Function constructor. The element fails silently, so a variable shows
        // whether it ran; the other two throw. The first word of each record, the directive, is
        // compared and the blocked address left out.
        EXPECT_EQ(
            js(p.view, R"js(
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(s);
            await new Promise((r) => setTimeout(r, 100));
            let evalResult;
            try { evalResult = String(eval('1 + 1')); } catch (e) { evalResult = e.name; }
            let fnResult;
            try { fnResult = String(new Function('return 2')()); } catch (e) { fnResult = e.name; }
            // Violation reports come as events some time later; on a busy machine after more
            // than a fixed pause.
            const start = Date.now();
            while (window.__zlViolations.length < 3 && Date.now() - start < 5000) {
              await new Promise((r) => setTimeout(r, 20));
            }
            return [window.__inlineRan === true, evalResult, fnResult,
                    window.__zlViolations.map((v) => v.split(' ')[0])];
        )js"),
            R"([false,"EvalError","EvalError",["script-src-elem","script-src","script-src"]])");
    });
}

TEST_F(Gui, OtherPagesGoToTheOpenerAndTheWindowStays) {
    auto opener = std::make_shared<platform::FakeOpener>();
    // Refers into the fake opener, which the local shared pointer keeps alive after the options
    // are moved away and the shell is gone. The list can therefore still be read after with_page
    // returns.
    const std::vector<std::string>& opened = opener->opened;
    WindowOptions options;
    options.opener = opener;
    with_page(
        [&](Page& p) {
            // Three attempts to open a new window: a link with a blank target, a javascript: link
            // and window.open. Two of them should reach the opener, hence the wait for two
            // entries.
            js(p.view, R"js(
                const a = document.createElement('a');
                a.href = 'https://zellwyn.example/tos'; a.target = '_blank'; a.textContent = 'x';
                document.body.appendChild(a); a.click();
                const b = document.createElement('a');
                b.href = 'javascript:void(0)'; b.target = '_blank';
                document.body.appendChild(b); b.click();
                window.open('https://zellwyn.example/forum', '_blank');
                return true;
            )js");
            spin_until([&] { return opened.size() >= 2; }, 5s);
            // Starts after the first two have arrived, so that the order in the list is settled.
            // This one navigates the page itself, and the checks below show that the view kept its
            // own address.
            js(p.view, "location.href = 'https://zellwyn.example/elsewhere'; return true;");
            spin_until([&] { return opened.size() >= 3; }, 5s);
            EXPECT_EQ(std::string(webkit_web_view_get_uri(p.view)).rfind("zellwyn://localhost/", 0),
                      0u);
            EXPECT_EQ(js(p.view, "return location.origin;"), "\"zellwyn://localhost\"");
        },
        std::move(options));
    // Comparing the whole list also shows that the javascript: link was not handed over and that
    // nothing was opened twice.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://zellwyn.example/tos",
                                                "https://zellwyn.example/forum",
                                                "https://zellwyn.example/elsewhere"}));
}

TEST_F(Gui, WindowIs1200By800AndNotSmallerThan900By600) {
    with_page([](Page& p) {
        int w = 0, h = 0;
        gtk_window_get_size(p.window, &w, &h);
        EXPECT_EQ(w, 1200);
        EXPECT_EQ(h, 800);
        EXPECT_EQ(std::string(gtk_window_get_title(p.window)), "Zellwyn Launcher");

        // A resize takes effect later, through the main loop. The helper waits until the size
        // differs from the last one read, held in w and h, or gives up after 3 s, and then reads
        // it again. Asking for the present size would use up the whole wait.
        auto resize_to = [&](int rw, int rh) {
            gtk_window_resize(p.window, rw, rh);
            spin_until(
                [&] {
                    int cw = 0, ch = 0;
                    gtk_window_get_size(p.window, &cw, &ch);
                    return cw != w || ch != h;
                },
                3s);
            gtk_window_get_size(p.window, &w, &h);
        };
        // Starting from 1200 by 800, a request for 500 by 400 must stop at the minimum of 900 by
        // 600.
        resize_to(500, 400);
        EXPECT_EQ(w, 900);
        EXPECT_EQ(h, 600);
        resize_to(1000, 700);
        EXPECT_EQ(w, 1000);
        EXPECT_EQ(h, 700);
        GdkPixbuf* icon = gtk_window_get_icon(p.window);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 32) << "the default icon until setup replaces it";
        ASSERT_TRUE(p.shell.set_window_icon_png(window_icon_png()));
        EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(p.window)), 512);
        // Bytes that are no image must be reported as a failure.
        static const unsigned char junk[] = {1, 2, 3};
        EXPECT_FALSE(p.shell.set_window_icon_png(junk));
    });
}

// The page is told while its window is not in front: another window has the focus, the
// window is hidden, or a page loads meanwhile.
TEST_F(Gui, ThePageIsMarkedWhileItsWindowIsNotInFront) {
    with_page([](Page& p) {
        // Asks the page afresh on each call and answers JSON text, hence the comparisons with
        // "true" and "false" as strings.
        auto marked = [&] {
            return js(p.view,
                      "return document.documentElement.hasAttribute('data-window-inactive');");
        };
        gtk_window_present(p.window);
        EXPECT_TRUE(spin_until([&] { return marked() == "false"; }));
        // A second window takes the focus, which puts the page's window in the background while it
        // stays visible.
        GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(other), 200, 200);
        gtk_widget_show_all(other);
        gtk_window_present(GTK_WINDOW(other));
        EXPECT_TRUE(spin_until([&] { return marked() == "true"; }));
        EXPECT_EQ(js(p.view, "return document.hasFocus();"), "false");

        // The reload throws away the document and the attribute with it. The other window still
        // has the focus, so the mark has to be set again without any change of focus.
        webkit_web_view_reload(p.view);
        EXPECT_TRUE(wait_for_load(p.view));
        EXPECT_TRUE(spin_until([&] { return marked() == "true"; })) << "a new page is told too";

        gtk_window_present(p.window);
        EXPECT_TRUE(spin_until([&] { return marked() == "false"; }));
        // The other window goes first, so that the mark awaited next comes from hiding the page's
        // window and not from losing the focus.
        gtk_widget_destroy(other);
        gtk_widget_hide(GTK_WIDGET(p.window));
        EXPECT_TRUE(spin_until([&] { return marked() == "true"; }));
        gtk_widget_show(GTK_WIDGET(p.window));
        gtk_window_present(p.window);
        EXPECT_TRUE(spin_until([&] { return marked() == "false"; }));
    });
}

// The web processes of this process's window: its descendants named WebKitWebProcess.
std::vector<pid_t> web_processes() {
    std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid: parent, name
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Entries of /proc whose names are not all digits are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The name stands in parentheses and may contain spaces or parentheses itself, so the last
        // ")" ends it. For "42 (a) b) S 7", open is 3 and close is 8: the name is "a) b", and the
        // rest from 10 on gives state S and parent 7.
        auto open = stat.find('('), close = stat.rfind(')');
        // A process that ended since the listing leaves an empty text without parentheses and is
        // passed over.
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // A killed process stays listed as a zombie until its parent collects it. Leaving zombies
        // out makes it count as gone at once.
        if (state == 'Z') continue;
        all[std::stoi(name)] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    std::vector<pid_t> found;
    for (const auto& [pid, info] : all) {
        // The kernel keeps 15 characters of a name, so the 16 of WebKitWebProcess appear without
        // the last one.
        if (info.second.rfind("WebKitWebProces", 0) != 0) continue;
        // Climbs from parent to parent, since a web process need not be a direct child. The climb
        // stops at process 1 or at a parent that is not in the snapshot. Web processes of other
        // programs do not lead to this process and are left out, which matters because
        // kill_page_process kills all that are found.
        for (pid_t up = info.first; up > 1 && all.count(up); up = all[up].first) {
            if (up == ::getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// Kills the page's web process as the system's out-of-memory killer would.
bool kill_page_process() {
    auto pids = web_processes();
    // False means there was nothing to kill; callers wait for a process to appear first.
    if (pids.empty()) return false;
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    return true;
}

// A page whose web process ends comes back as at the start, with its bridge and events;
// the third end within a minute leaves the window's own message, in the settings' language,
// and no page process.
TEST_F(Gui, APageWhoseProcessEndsComesBackUntilItEndsThreeTimes) {
    WindowOptions options;
    // The German setting decides the wording of the message expected after the third end.
    options.language = [] { return std::string("de"); };
    with_page(
        [](Page& p) {
            auto* view = p.view;
            for (int end = 1; end <= 2; ++end) {
                SCOPED_TRACE("end " + std::to_string(end));
                // A mark on the old page's window object. It is gone in a fresh document, which
                // tells the page that came back from the one that was killed.
                EXPECT_EQ(js(view, "window.__zlOldPage = true; return 1;"), "1");
                ASSERT_TRUE(spin_until([] { return !web_processes().empty(); }));
                ASSERT_TRUE(kill_page_process());
                // Right after the kill the view may still look loaded, so the page itself is
                // asked. A script that fails or gets no answer within 5 s gives a text other than
                // "true", and the question is put again.
                ASSERT_TRUE(spin_until([&] {
                    return wait_for_load(view) &&
                           js(view,
                              "return window.__zlOldPage === undefined && "
                              "typeof window.__ZELLWYN_INTERNALS__ === 'object' && "
                              "document.readyState === 'complete';",
                              5s) == "true";
                }));
                EXPECT_EQ(js(view,
                             "return await "
                             "window.__ZELLWYN_INTERNALS__.invoke('get_launcher_version');"),
                          "\"2.0.9\"");
                // The listener belongs to the new page, so the full count shows that events reach
                // it and that the queue survived the old page's end.
                EXPECT_EQ(js(view, R"js(
                    let count = 0;
                    const stop = await window.__ZELLWYN__.event.listen('flood', () => { count++; });
                    await window.__ZELLWYN_INTERNALS__.invoke('flood_events');
                    const start = Date.now();
                    while (count < 10000 && Date.now() - start < 20000)
                      await new Promise((r) => setTimeout(r, 20));
                    stop();
                    return count;)js"),
                          "10000");
            }
            ASSERT_TRUE(spin_until([] { return !web_processes().empty(); }));
            ASSERT_TRUE(kill_page_process());
            GtkWidget* shown = nullptr;
            // The third end replaces the window's child, until now the web view, by a label.
            ASSERT_TRUE(spin_until([&] {
                shown = gtk_bin_get_child(GTK_BIN(p.window));
                return shown && GTK_IS_LABEL(shown);
            }));
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(shown)),
                         "Die Oberfläche wurde beendet. Schließe den Launcher und starte ihn neu.");
            // The shell has no view any more, so from here on the test uses the window and the
            // label and leaves `view` alone.
            EXPECT_EQ(p.shell.native_view(), nullptr);
            // Events of the back end go nowhere and start nothing.
            for (int i = 0; i < 100; ++i)
                p.shell.events().emit("flood", "{}");
            // The condition never holds, so this turns the main loop for the whole 3 s. A page
            // process started by the events above would have time to show up.
            spin_until([] { return false; }, 3s);
            EXPECT_TRUE(web_processes().empty());
            EXPECT_EQ(gtk_bin_get_child(GTK_BIN(p.window)), shown);
        },
        std::move(options));
}

// A call answered after 10.5 s without any other traffic, just past the 10 s the engine
// keeps the script context its messages came in, then the same answer at once: an answer
// built in a context the engine had let go stayed in its string table after it was freed,
// and the next like answer (in the launcher, the many null answers) took the whole process
// down.
TEST_F(Gui, AnAnswerAfterTheEnginesContextIsGoneAndTheSameAnswersAfterItReachThePage) {
    with_page([](Page& p) {
        // The text is JSON with its two quotes, 202 characters; the page sees the 200 between
        // them.
        const std::string length = std::to_string(kAnswerText.size() - 2);
        // The silence lasts 10.5 s, and 60 s leaves ample room for the answer on a busy machine.
        EXPECT_EQ(js(p.view,
                     "return (await "
                     "window.__ZELLWYN_INTERNALS__.invoke('text_after_silence')).length;",
                     60s),
                  length);
        // Sends the same text again without delay, three times, as equal content is what would
        // meet a stale entry in the string table.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(
                js(p.view, "return (await window.__ZELLWYN_INTERNALS__.invoke('text')).length;"),
                length);
        }
    });
}

// The dialog a GtkFileChooserNative shows without a portal: a chooser window of our own.
GtkWidget* find_chooser(const std::string& title) {
    GtkWidget* found = nullptr;
    spin_until(
        [&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next) {
                auto* w = GTK_WIDGET(l->data);
                const char* t = gtk_window_get_title(GTK_WINDOW(w));
                // Visibility is checked as well as the title, because a chooser that was closed
                // may remain in the list while hidden.
                if (GTK_IS_FILE_CHOOSER(w) && t && title == t && gtk_widget_get_visible(w))
                    found = w;
            }
            // The list belongs to the caller but the windows in it do not, so the list alone is
            // freed.
            g_list_free(all);
            return found != nullptr;
        },
        10s);
    return found;
}

TEST_F(Gui, DialogsAnswerTheChosenPathOrNothing) {
    std::string folder = temp_dir("chosen");
    with_page([&](Page& p) {
        std::vector<std::optional<std::string>> answers;
        // Asks from another thread, as a worker would. The join happens while the main loop stands
        // still, so open_folder has to return without waiting for the dialog; the answer comes
        // later through the callback.
        std::thread([&] {
            p.shell.dialogs().open_folder(
                "Choose the mod folder",
                [&](std::optional<std::string> a) { answers.push_back(a); });
        }).join();
        GtkWidget* chooser = find_chooser("Choose the mod folder");
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), folder.c_str());
        // The chooser takes over the folder with some delay. Accepting before it reports the
        // folder could answer another path or none.
        spin_until(
            [&] {
                gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
                bool ok = f && folder == f;
                g_free(f);
                return ok;
            },
            5s);
        // Stands in for a click on the accept button.
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        spin_until([&] { return answers.size() == 1; }, 5s);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], folder);

        // The second dialog is opened from the main thread, with one named filter that the chooser
        // has to offer.
        p.shell.dialogs().open_file("Select arma3.exe", {{"Arma 3", {"exe"}}},
                                    [&](std::optional<std::string> a) { answers.push_back(a); });
        chooser = find_chooser("Select arma3.exe");
        ASSERT_NE(chooser, nullptr);
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
        ASSERT_EQ(g_slist_length(filters), 1u);
        EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Arma 3");
        g_slist_free(filters);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        spin_until([&] { return answers.size() == 2; }, 5s);
        ASSERT_EQ(answers.size(), 2u);
        // Cancelling still calls the callback, with an empty optional, so the caller is not left
        // waiting.
        EXPECT_EQ(answers[1], std::nullopt);
    });
    std::filesystem::remove_all(folder);
}

// --- child processes: the real run_window road and its exit statuses ------------------

struct ChildResult {
    // The exit status, or 1000 plus the signal number if a signal ended the child; -1 until it is
    // filled in.
    int status = -1;
    std::string err;
    double seconds = 0;
};

// Starts this test program again as a fresh process, because run_window ends the process it runs
// in and could not be called from a test. The child's standard error goes into a pipe and comes
// back with its status and running time.
ChildResult run_child(const std::string& mode) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        std::string arg = "--zl-child=" + mode;
        ::execl("/proc/self/exe", "shell_gui_tests", arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    ChildResult r;
    char buf[4096];
    ssize_t n;
    // Read to the end before waiting: a child that filled the pipe with nobody reading would block
    // and never exit. The end comes once the write side is closed everywhere, which is why the
    // parent gave up its own copy above.
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0)
        r.err.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Exit statuses stay below 256, so the offset keeps them apart from signals: SIGKILL, number
    // 9, gives 1009.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return r;
}

TEST_F(Gui, ClosingTheWindowEndsWithStatus0WhileATaskSleeps) {
    ChildResult r = run_child("close");
    EXPECT_EQ(r.status, 0) << r.err;
    // The task sleeps 300 s, so a process that waited for it would be far above this limit.
    EXPECT_LT(r.seconds, 60.0) << "the sleeping task is not awaited";
}

TEST_F(Gui, FailedSetupEndsWithStatus101) {
    ChildResult r = run_child("setup-fails");
    EXPECT_EQ(r.status, 101);
    // The child's error output may hold other lines too, so the message is searched for and not
    // compared as a whole. Error 13 is the EACCES that child_main returns from its hook.
    EXPECT_NE(r.err.find("Failed to setup app: error encountered during setup hook: Permission "
                         "denied (os error 13)\n"),
              std::string::npos)
        << r.err;
}

// Runs in the child in place of the tests and does not return, since run_window ends the process.
// "close" opens the page and closes the window; any other mode gets the hook that fails.
[[noreturn]] void child_main(std::string_view mode) {
    if (mode == "close") {
        run_window(context(), test_dispatcher, [](Shell& shell) -> SetupHook {
            return [&shell]() -> Result<void> {
                auto* view = static_cast<WebKitWebView*>(shell.native_view());
                // Failing here ends the child like a failed setup, so the parent sees a status
                // other than 0 and the reason in the error output.
                if (!wait_for_load(view)) return fail(LauncherError::internal("page did not load"));
                if (js(view,
                       "return await window.__ZELLWYN_INTERNALS__.invoke('sleep_task', {});") !=
                    "null") {
                    return fail(LauncherError::internal("sleep_task failed"));
                }
                // As the window manager's close button does.
                gtk_window_close(GTK_WINDOW(shell.native_window()));
                return {};
            };
        });
    }
    run_window(context(), test_dispatcher, [](Shell&) -> SetupHook {
        return
            []() -> Result<void> { return fail(LauncherError::io(IoError::from_errno(EACCES))); };
    });
}

}  // namespace
}  // namespace zellwyn_launcher::shell::gtk

int main(int argc, char** argv) {
    using namespace zellwyn_launcher;
    // The prefix has 11 characters, so argv[1] + 11 is the mode, "close" for example. This comes
    // before the test framework starts, so the child neither runs tests nor makes another display.
    if (argc > 1 && std::strncmp(argv[1], "--zl-child=", 11) == 0) {
        shell::gtk::child_main(argv[1] + 11);
    }
    ::testing::InitGoogleTest(&argc, argv);
    // Listing prints the test names without running any, so it needs no X server. The flag can be
    // read only after InitGoogleTest has parsed the arguments.
    bool listing = ::testing::GTEST_FLAG(list_tests);
    if (!listing) shell::gtk::g_xvfb = std::make_unique<zellwyn_launcher::test_support::Xvfb>();
    int rc = RUN_ALL_TESTS();
    // Ends the display here, after the last test, and not during the destruction of globals after
    // main.
    shell::gtk::g_xvfb.reset();
    return rc;
}
