// Services that are not built yet live here as no-ops that report success, so that start-up and
// the stop path run in their final order; each goes away when its module is written. None is
// left; the library stays for the programs that link it.
