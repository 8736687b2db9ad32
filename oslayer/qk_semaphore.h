#pragma once

#include <semaphore.h>

#include <cstdint>

// A named system semaphore. Every creation in the process takes the next name
// "VANTREL_SCAN_SEM<n>", n counting from 0.
struct qk_semaphore_t {
  sem_t* handle;
  char name[52];
};

extern "C" {

// Allocates a record into *sem and opens its semaphore with sem_open(name, oflag, 0644, value).
// 0x80000000 when sem_open fails, 0x80000004 when the record cannot be allocated; *sem is then
// null.
std::uint32_t qkOSSemCreate(qk_semaphore_t** sem, int oflag, unsigned value);

// sem_post and sem_wait; 0x90000000 for a null record, 0x80000000 when the call fails. A wait
// that has not been posted within 120 seconds fails.
std::uint32_t qkOSSemPost(qk_semaphore_t* sem);
std::uint32_t qkOSSemWait(qk_semaphore_t* sem);

// Unlinks the name, closes the handle and frees the record; a failed unlink returns 0x80000000
// and keeps the record.
std::uint32_t qkOSSemDestroy(qk_semaphore_t* sem);
}
