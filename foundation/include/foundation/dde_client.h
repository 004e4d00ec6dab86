// One-call DDE client functions: read, poke and execute on a service and topic without managing
// instances or conversations, and the listing of the services and topics that answer.
//
// They run on the caller's thread and use only DDE instances that thread created (see
// dde_server.h), or a temporary client-only instance for the one call. Conversations they open
// stay in the chosen instance's cache for the next call to the same service and topic. A failure
// returns false and leaves the DDE error in the instance's lastDdeError(). Each call blocks for at
// most the instance's time-out per transaction, plus a connect.
#pragma once

#include <string>
#include <vector>

class CDDEServer;

// The calling thread's server that registered service (exact comparison), else the calling
// thread's first server, else null.
CDDEServer* FindDdeServerByService(const char* service);

bool DdeClientRequest(const char* service, const char* topic, const char* item, std::string& value);
bool DdeClientPoke(const char* service, const char* topic, const char* item, const char* value);
bool DdeClientExecute(const char* service, const char* topic, const char* command);

// The services that answer, each once; their count (0 without a server). server null: the
// calling thread's first server.
int EnumDdeServices(std::vector<std::string>& out, CDDEServer* server = nullptr);
// The topics service offers (its name compared exactly); their count.
int EnumDdeTopics(const char* service, std::vector<std::string>& out, CDDEServer* server = nullptr);
