// The phone-app control server (TCP port 8080).
#pragma once

// Starts the server's listener; -1 when it already runs.
int socket_main_init();
// Stops it; -1 when it does not run.
int socket_main_uninit();
