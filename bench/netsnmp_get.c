/* The same GetRequests as snmp_request_bench, through net-snmp's library:
 * SNMPv1, one request at a time, no retries; configuration files and MIBs
 * are not read. Prints the microseconds per request and the answers.
 *
 *     netsnmp_get ADDRESS OID COUNT [COMMUNITY]
 */
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Turns dotted decimal text into numbers, "1.3.6" into 1, 3, 6, and returns how many it stored. It
   stops at `size`, so `out` is never overrun. */
static size_t parse_oid(const char* text, oid* out, size_t size) {
    size_t count = 0;
    const char* at = text;
    while (*at != 0 && count < size) {
        char* end = NULL;
        out[count++] = (oid)strtoul(at, &end, 10);
        at = *end == '.' ? end + 1 : end;
    }
    return count;
}

static double now_us(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e6 + (double)now.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: netsnmp_get ADDRESS OID COUNT [COMMUNITY]\n");
        return 2;
    }
    const char* community = argc > 4 ? argv[4] : "quarto";
    int count = atoi(argv[3]);
    /* These variables and the switches below must be set before init_snmp, which acts on them
       while it starts up. MIBs are not needed, since parse_oid reads the numbers itself. */
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", "/nonexistent", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    init_snmp("snmp_request_bench");

    netsnmp_session session;
    snmp_sess_init(&session);
    session.peername = argv[1];
    session.version = SNMP_VERSION_1;
    session.community = (u_char*)community;
    session.community_len = strlen(community);
    /* In microseconds, so 5 s. With no retries a lost reply costs one such wait, which stays in
       the measured time. */
    session.timeout = 5000000;
    session.retries = 0;
    /* snmp_open works on its own copy of the settings; requests go through the returned session. */
    netsnmp_session* open = snmp_open(&session);
    if (open == NULL) {
        fprintf(stderr, "netsnmp_get: cannot open a session\n");
        return 1;
    }
    oid name[MAX_OID_LEN];
    size_t length = parse_oid(argv[2], name, MAX_OID_LEN);
    int answered = 0;
    double start = now_us();
    for (int i = 0; i < count; ++i) {
        /* The library takes over the request when it is sent, so each pass builds a new one and
           frees only the response. */
        netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(request, name, length);
        netsnmp_pdu* response = NULL;
        /* STAT_SUCCESS means only that a reply came; the agent can still report an error in it.
           The order matters, as `response` may be NULL without success. */
        if (snmp_synch_response(open, request, &response) == STAT_SUCCESS &&
            response->errstat == SNMP_ERR_NOERROR) {
            ++answered;
        }
        if (response != NULL) {
            snmp_free_pdu(response);
        }
    }
    double elapsed = now_us() - start;
    printf("%.1f %d\n", count > 0 ? elapsed / count : 0.0, answered);
    snmp_close(open);
    return 0;
}
