// The command server of qon: the UDP or TCP socket on port 8001, accepting
// the TCP client, receiving requests and the one function every reply
// leaves through, from the main thread and from worker threads alike.
#ifndef QON_SOCKET_H
#define QON_SOCKET_H

#include <cstddef>
#include <cstdint>

#include "qon_types.h"

constexpr uint16_t QON_SERVER_PORT = 8001;
constexpr size_t QON_SERVER_BUF_LEN = 1024;   // longest request; longer ones are cut

// Opens the server socket for pconf.sock_type (0 TCP, 1 UDP) on
// pconf.server_bind_addr: 1 on success, 0 on failure (socket closed, -1).
int qon_server_open(QON_DEV_T* pdev);

// TCP: accepts a client into client_sock; a client already connected is
// closed first, so no descriptor stays watched without being read. 1 / 0.
int qon_server_accept(QON_DEV_T* pdev);

// Receives on fd (server_sock for UDP, client_sock for TCP) and hands each
// complete request to qon_parse_client_cmd. 0 normally; -1 when the TCP
// peer closed the connection or the receive failed (the loop then stops).
int qon_server_receive(QON_DEV_T* pdev, int fd);

// Closes server_sock and client_sock when open and sets them to -1.
void qon_server_close(QON_DEV_T* pdev);

// Sends one reply to `to` (UDP; ignored over TCP, where the accepted client
// gets it). Returns the number of bytes sent or -1.
int qon_send_reply(QON_DEV_T* pdev, const QON_PEER_T* to, const uint8_t* buf, size_t len);

// Test hook: the port the next qon_server_open binds (0 = any free port).
// Read the bound port back with qon_server_port. Production keeps 8001.
void qon_server_set_port(uint16_t port);
uint16_t qon_server_port(const QON_DEV_T* pdev);

#endif
