// The deep-link service: addresses of the `tavlin` scheme handed to the program, either at
// launch or while it runs (a second launch forwards its address to the running instance).
// The shell publishes; native subscribers (the sign-in callback) receive. Any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavlin::deep_link {

using Handler = std::function<void(const std::vector<std::string>& urls)>;

// Subscribes to addresses arriving while the program runs ("deep-link://new-url").
void subscribe(Handler handler);
// Called by the shell for addresses arriving while the program runs.
void publish(const std::vector<std::string>& urls);

// The addresses the program was launched with (set once by the shell at start-up).
void set_launch_urls(std::vector<std::string> urls);
// Adds addresses of the launch (the shell, before the set-up step runs).
void add_launch_urls(const std::vector<std::string>& urls);
std::vector<std::string> launch_urls();

// True for an address of the program's own scheme ("tavlin:").
bool is_app_scheme_url(const std::string& url);

}  // namespace tavlin::deep_link
