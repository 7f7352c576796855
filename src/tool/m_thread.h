// Worker threads.
#pragma once

#include <pthread.h>

using m_thread_fn = void *(*)(void *);

// Starts fn(arg) in a new thread; 0 on success, -1 for a null fn, the negated pthread error
// when the thread could not be created.
int createThread(int detached, int system_scope, int stack_size, int priority, m_thread_fn fn, void *arg);
int createThreadSimple(int detached, int system_scope, int stack_size, m_thread_fn fn, void *arg);
// Joins the most recently created thread.
int m_waitExitThread();
void thread_exit_self();

// Serial ports (termios, opened raw). Messages go to standard output/error.
int uart_Open(const char *path);
// parity: 'N' none, 'O' odd, 'E' even, 'S' space; flow_ctrl: 0 none, 1 RTS/CTS, 2 XON/XOFF.
int uart_Set(int fd, int speed, int flow_ctrl, int databits, int stopbits, int parity);
int uart_Init(const char *path, int speed, int flow_ctrl, int databits, int stopbits, int parity);
// Waits for input (mode 0: 3 s, 1: 70 s, 2: 6 min), then one read of at most size bytes.
int uart_Recv(int fd, void *buf, int size, int mode);
int uart_Send(int fd, const void *data, int len);
int uart_Close(int fd);
void uart_test();
// Divides every uart_Recv wait by divisor (1 restores the real waits); for tests.
void uart_set_wait_divisor(int divisor);
// The divisor a program starts with: 1 on the device; on the host VR_UART_WAIT_DIVISOR when set.
int uart_wait_divisor_initial();
// Called in the sending thread with every frame uart_Send has written (nullptr: nobody); tests
// check the pauses between frames on these moments rather than on when a peer read them.
using uart_send_observer_t = void (*)(int fd, const void *data, int len);
void uart_set_send_observer(uart_send_observer_t observer);
