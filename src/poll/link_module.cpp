#include "poll/link_module.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "install_paths.hpp"

namespace korvane::poll {

namespace {

// The running program, as the kernel knows it (symbolic links resolved).
std::string runningProgram() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// The module's entry, loaded once: dlopen hands back the same module to
// every later call, and it is never unloaded (links and their threads live
// until the process ends).
template <typename Settings>
Result<const LinkModule<Settings>*> loadModule(std::string_view kind) {
  const std::string exe = runningProgram();
  if (exe.empty()) return fail(errorf("{} publisher: cannot find the running program", kind));
  const std::string path = fmt::format("{}/korvane-{}.so", moduleDir(exe), kind);
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    return fail(errorf("{} publisher: {}; reinstall korvane", kind, ::dlerror()));
  const std::string symbol = fmt::format("korvane_{}_module", kind);
  const auto* module = static_cast<const LinkModule<Settings>*>(::dlsym(handle, symbol.c_str()));
  if (module == nullptr || module->abi != linkModuleABI) {
    return fail(
        errorf("{} publisher {}: from another build of korvane; reinstall korvane", kind, path));
  }
  return module;
}

}  // namespace

std::string moduleDir(std::string_view exe) {
  const std::filesystem::path dir = std::filesystem::path(exe).parent_path();
  if (dir == installpaths::binDir) return std::string(installpaths::moduleDir);
  return dir.string();
}

Result<std::unique_ptr<Link>> connectNATS(const NatsSettings& settings) {
  const NatsModule* module = TRY(loadModule<NatsSettings>("nats"));
  return module->connect(settings);
}

Result<std::unique_ptr<Link>> connectMQTT(const MqttSettings& settings) {
  const MqttModule* module = TRY(loadModule<MqttSettings>("mqtt"));
  return module->connect(settings);
}

}  // namespace korvane::poll
