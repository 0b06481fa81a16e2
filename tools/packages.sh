# Sourced by the repository's scripts: installs with apt-get the Debian
# packages named that are not installed yet.
#   need_packages cmake g++ ...
need_packages() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

# What building the library and its tests needs.
# locales brings the locale sources from which the tests build a locale with a
# decimal comma into the build tree.
ZT_BUILD_PACKAGES=(cmake g++ make libssl-dev libdeflate-dev zlib1g-dev libgtest-dev default-jdk-headless python3 locales)
